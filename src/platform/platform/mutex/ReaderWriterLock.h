/*
 * Joins the shared and exclusive sides into one reader-writer lock interface.
 */
#pragma once

#include "platform/platform/mutex/ReaderLock.h"
#include "platform/platform/mutex/WriterLock.h"

namespace platform {
namespace mutex {

class ReaderWriterLock : public ReaderLock, public WriterLock {};

}  // namespace mutex
}  // namespace platform
