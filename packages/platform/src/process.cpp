/*
 * Builds a program's command and turns it into one Windows command line. Command gathers the
 * program, the name given as the first argument, the arguments and creation flags through chained
 * setters. windows_command_line puts the name first in quotes, then quotes and escapes each
 * argument unless it was added with raw_arg. It fails on a NUL in any of these texts.
 */
#include "platform/process.hpp"

namespace tovarine::platform {

// name_ is copied from program_ after the move, so program_ must be declared before name_.
Command::Command(std::string program) : program_(std::move(program)), name_(program_) {}

Command::Command(std::string program, std::string name)
    : program_(std::move(program)), name_(std::move(name)) {}

Command& Command::arg(std::string_view text) {
    arguments_.push_back({std::string(text), false});
    return *this;
}

Command& Command::raw_arg(std::string_view text) {
    arguments_.push_back({std::string(text), true});
    return *this;
}

Command& Command::creation_flags(std::uint32_t flags) {
    flags_ = flags;
    return *this;
}

namespace {

bool has_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// One argument as CommandLineToArgvW reads it back.
void append_quoted(std::string& line, std::string_view arg) {
    // Only empty arguments and those holding a blank or tab get quotes. Escaping works as in a\"b,
    // which becomes a\\\"b: the one backslash is doubled, then one more escapes the quote.
    const bool quote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
    if (quote) line += '"';
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else {
            // Backslashes mean themselves unless a quote follows them: then they are doubled and
            // the quote is escaped with one more.
            if (c == '"') line.append(backslashes + 1, '\\');
            backslashes = 0;
        }
        line += c;
    }
    if (quote) {
        // Trailing backslashes are doubled so the closing quote is not read as escaped. An
        // argument "d:\dir x\" ends in two backslashes and then the quote.
        line.append(backslashes, '\\');
        line += '"';
    }
}

}  // namespace

Result<std::string> windows_command_line(const Command& command) {
    if (has_nul(command.program()) || has_nul(command.name())) {
        return fail(std::string(nul_in_command_text));
    }
    // The name is wrapped in quotes as it stands. The program text is only checked for NUL here.
    std::string line = "\"" + command.name() + "\"";
    for (const auto& a : command.arguments()) {
        if (has_nul(a.text)) return fail(std::string(nul_in_command_text));
        line += ' ';
        // Raw arguments are appended untouched, for text the caller has already quoted.
        if (a.raw) {
            line += a.text;
        } else {
            append_quoted(line, a.text);
        }
    }
    return line;
}

}  // namespace tovarine::platform
