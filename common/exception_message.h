#pragma once
// The text of an error caught by a handler that catches everything, for the
// logbook, the mail and the window alike.
#include <string>

namespace ridola {

// The message of the exception in flight: what() of a standard exception,
// "Unknown error" for anything else. Only inside a catch block.
std::string CurrentExceptionMessage();

}  // namespace ridola
