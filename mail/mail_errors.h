#pragma once
// Failures of the message model and the message encoding. The SMTP session's
// reply errors live with the session (smtp_reply.h).
#include "net/net_exceptions.h"

namespace ridola {

class ENetMailException : public ENetException {
 public:
  using ENetException::ENetException;
};

// Raised when the abstract message part itself is created.
class ENetCanNotCreateMessagePart : public ENetMailException {
 public:
  ENetCanNotCreateMessagePart() : ENetMailException("TNetMessagePart can not be created.  Use descendant classes. ") {}
};

// Raised when the local time-zone offset cannot be read.
class ENetFailedToRetrieveTimeZoneInfo : public ENetMailException {
 public:
  ENetFailedToRetrieveTimeZoneInfo() : ENetMailException("Failed attempting to retrieve time zone information.") {}
};

}  // namespace ridola
