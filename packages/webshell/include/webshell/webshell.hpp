#pragma once
// The desktop web-view application shell: one include for program code.

#include "webshell/acl.hpp"
#include "webshell/app.hpp"
#include "webshell/assets.hpp"
#include "webshell/config.hpp"
#include "webshell/dialog.hpp"
#include "webshell/handles.hpp"
#include "webshell/invoke.hpp"
