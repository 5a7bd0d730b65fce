/*
 * Defines the connection interface's virtual destructor out of line.
 */
#include "ServerConnection.h"

namespace pay {
ServerConnection::~ServerConnection() = default;
}
