#pragma once
// Shared by the platform folders: the record behind set_own_environment_variable.

#include "platform/environment.hpp"

namespace hub::platform {

// Records a name that set_own_environment_variable has set (once, however often it is called).
void remember_own_environment_name(std::string_view name);

} // namespace hub::platform
