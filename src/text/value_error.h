#pragma once
// The error raised for input the user typed that the program cannot use; its text is
// shown to the user as it stands (after "Error: ").

#include <stdexcept>
#include <string>

class ValueError : public std::runtime_error {
public:
    explicit ValueError(const std::string& message) : std::runtime_error(message) {}
};
