#pragma once

namespace borvane {
namespace quarvel {

// The names of the request protocol: every reader and writer of requests and
// responses (the request processor, the response writers, the system test)
// takes its element, attribute and call names from here.
//
// Expressions select by namespace through the prefix "qv", which each reader
// binds to the namespace it reads (Document::setSelectionNamespaces). Call
// elements and textBase64 are compared by their names as written, so they
// have no prefixed form here; "keyword" is never selected, so it has none
// either.
namespace vocabulary {

// The target namespace of the shipped request schema, which writers of
// requests put on the root element. The server itself takes the namespace
// from the schema file it loads.
inline constexpr char REQUEST_NAMESPACE[] = "http://schemas.borvane.com/quarvel/1/server/RequestSchema";

// The selection prefix, bare and with its colon.
inline constexpr char PREFIX[] = "qv";
inline constexpr char PREFIX_COLON[] = "qv:";

// Element names.
inline constexpr char QUARVEL[] = "quarvel";
inline constexpr char TEXTS[] = "texts";
inline constexpr char TEXT[] = "text";
inline constexpr char TEXT_BASE64[] = "textBase64";
inline constexpr char READ_CALLS[] = "readCalls";
inline constexpr char WRITE_CALLS[] = "writeCalls";
inline constexpr char STATUS[] = "status";
inline constexpr char CLASSIFICATION[] = "classification";
inline constexpr char CLASS[] = "class";
inline constexpr char KEYWORDS[] = "keywords";
inline constexpr char KEYWORD[] = "keyword";
inline constexpr char CLASSES[] = "classes";
inline constexpr char CLASS_INFORMATION[] = "classInformation";
inline constexpr char UNIQUE_FEATURES[] = "uniqueFeatures";
inline constexpr char TOTAL_COUNT[] = "totalCount";

// The element names with the selection prefix.
inline constexpr char QV_QUARVEL[] = "qv:quarvel";
inline constexpr char QV_TEXTS[] = "qv:texts";
inline constexpr char QV_TEXT[] = "qv:text";
inline constexpr char QV_TEXT_BASE64[] = "qv:textBase64";
inline constexpr char QV_READ_CALLS[] = "qv:readCalls";
inline constexpr char QV_WRITE_CALLS[] = "qv:writeCalls";
inline constexpr char QV_STATUS[] = "qv:status";
inline constexpr char QV_CLASSIFICATION[] = "qv:classification";
inline constexpr char QV_CLASS[] = "qv:class";
inline constexpr char QV_KEYWORDS[] = "qv:keywords";
inline constexpr char QV_CLASSES[] = "qv:classes";
inline constexpr char QV_CLASS_INFORMATION[] = "qv:classInformation";
inline constexpr char QV_UNIQUE_FEATURES[] = "qv:uniqueFeatures";
inline constexpr char QV_TOTAL_COUNT[] = "qv:totalCount";

// Attribute names. CLASSIFIER_SUB_DIR and MAX_KEYWORDS belong to the
// vocabulary but no call reads them: the keyword count is fixed.
inline constexpr char VERSION[] = "version";
inline constexpr char ID[] = "id";
inline constexpr char CLASSIFIER_NAME[] = "classifierName";
inline constexpr char CLASS_NAME[] = "className";
inline constexpr char TEXT_ID[] = "textId";
inline constexpr char MAX_SIZE[] = "maxSize";
inline constexpr char SUCCESS[] = "success";
inline constexpr char STATUS_CODE[] = "statusCode";
inline constexpr char TEXT_COVERAGE[] = "textCoverage";
inline constexpr char P[] = "p";
inline constexpr char CLASSIFIER_SUB_DIR[] = "classifierSubDir";
inline constexpr char MAX_KEYWORDS[] = "maxKeywords";

// Call names: the read calls, then the write calls.
inline constexpr char CLASSIFY[] = "classify";
inline constexpr char CLASSIFY_KEYWORDS[] = "classifyKeywords";
inline constexpr char GET_INFORMATION[] = "getInformation";
inline constexpr char CREATE[] = "create";
inline constexpr char REMOVE[] = "remove";
inline constexpr char ADD_CLASS[] = "addClass";
inline constexpr char REMOVE_CLASS[] = "removeClass";
inline constexpr char TRAIN[] = "train";
inline constexpr char UNTRAIN[] = "untrain";

}  // namespace vocabulary
}  // namespace quarvel
}  // namespace borvane
