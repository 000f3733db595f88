#include "core/commands.hpp"
namespace core { void register_record_commands(CommandTable&) {} }
