/*
 * Passes a classifier's failed assertions to the server log as failure entries; clones share the
 * same log.
 */
#include "server/ClassifierCallbackImpl.h"

#include <string>

#include "server/Log.h"

namespace borvane {
namespace quarvel {

ClassifierCallbackImpl::ClassifierCallbackImpl(Log* log) : _log(log) {}

void ClassifierCallbackImpl::assertion(const char* expression, const char* description, const char* file,
                                       uint32_t line) {
    // Null arguments become empty texts, so the log never receives a null pointer; the line number
    // is passed as int.
    _log->failure(expression ? expression : "", std::string("Classifier failure: ") + (description ? description : ""),
                  file ? file : "", static_cast<int>(line));
}

std::unique_ptr<borvane::classifier::Callback> ClassifierCallbackImpl::clone() const {
    return std::make_unique<ClassifierCallbackImpl>(_log);
}

}  // namespace quarvel
}  // namespace borvane
