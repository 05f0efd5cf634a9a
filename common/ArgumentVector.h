#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace vesk
{
// A program and its arguments as posix_spawn takes them: owned UTF-8 copies and
// the null-terminated array of pointers into them. Words are never joined or
// interpreted, so nothing of them can reach a shell.
class ArgumentVector
{
public:
    ArgumentVector (const juce::File& program, const juce::StringArray& arguments)
    {
        words.push_back (program.getFullPathName().toStdString());
        for (const auto& a : arguments)
            words.push_back (a.toStdString());
        for (auto& w : words)
            pointers.push_back (w.data());
        pointers.push_back (nullptr);
    }

    ArgumentVector (const ArgumentVector&) = delete;
    ArgumentVector& operator= (const ArgumentVector&) = delete;

    const char* program() const noexcept { return pointers.front(); }
    char* const* data() const noexcept { return pointers.data(); }

private:
    std::vector<std::string> words;
    std::vector<char*> pointers;
};
} // namespace vesk
