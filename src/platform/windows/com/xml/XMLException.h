#pragma once

#include "foundation/exceptions/Exception.h"

namespace windows {
namespace com {
namespace xml {

// Every failure of the XML layer. Catch this to handle them as a group (the
// server answers them all as a bad request); what() stays abstract here.
class XMLException : public exceptions::Exception {};

// A document could not be made, parsed, read, serialised or queried.
class DocumentException : public exceptions::MessageException<XMLException> {
public:
    using MessageException::MessageException;
};

// A document broke the schema it was validated against; the message holds
// the parser's report of the first violation.
class ValidateException : public exceptions::MessageException<XMLException> {
public:
    using MessageException::MessageException;
};

// An element could not be read or queried.
class ElementException : public exceptions::MessageException<XMLException> {
public:
    using MessageException::MessageException;
};

// A node list could not be read.
class NodeListException : public exceptions::MessageException<XMLException> {
public:
    using MessageException::MessageException;
};

// A schema cache could not be made or refused a schema.
class SchemaCacheException : public exceptions::MessageException<XMLException> {
public:
    using MessageException::MessageException;
};

}  // namespace xml
}  // namespace com
}  // namespace windows
