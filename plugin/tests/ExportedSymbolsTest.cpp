// The built binaries export only their format's entry points: a host that
// loads two plug-ins into one process with global binding must never run one
// binary's code against the other's state.
#include "VeskBuildPaths.h"

#include <juce_core/juce_core.h>
#include <gtest/gtest.h>

#include <cstring>
#include <elf.h>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace
{
struct Exports
{
    // Stays empty whenever error is set, so a caller has to check error before it reads an empty
    // set as "exports nothing".
    std::set<std::string> names;
    std::string error;
};

// The defined global and weak names of an ELF file's dynamic symbol table,
// as the dynamic linker sees them.
Exports definedDynamicSymbols (const juce::File& file)
{
    Exports out;
    std::ifstream in (file.getFullPathName().toStdString(), std::ios::binary);
    const std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    // Subtracts rather than adds, so a huge offset read from the file cannot wrap past the check.
    // With 100 bytes, offset 90 and size 20 fail because only 10 bytes remain.
    auto fits = [&] (std::uint64_t offset, std::uint64_t size) { return offset <= bytes.size() && size <= bytes.size() - offset; };

    Elf64_Ehdr header {};
    if (! fits (0, sizeof (header)))
        return { {}, "too short for an ELF header" };
    std::memcpy (&header, bytes.data(), sizeof (header));
    if (std::memcmp (header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return { {}, "not a 64-bit ELF file" };
    // A section count of zero passes here and ends in the "no dynamic symbol table" error below.
    if (header.e_shentsize != sizeof (Elf64_Shdr) || ! fits (header.e_shoff, std::uint64_t (header.e_shnum) * sizeof (Elf64_Shdr)))
        return { {}, "its section table lies outside the file" };

    std::vector<Elf64_Shdr> sections (header.e_shnum);
    // Copied out instead of cast in place, because nothing guarantees that file offsets are
    // aligned for these structs.
    std::memcpy (sections.data(), bytes.data() + header.e_shoff, sections.size() * sizeof (Elf64_Shdr));
    bool found = false;
    for (const auto& s : sections)
    {
        if (s.sh_type != SHT_DYNSYM)
            continue;
        found = true;
        // For this section type, sh_link is the index of the string table that holds the symbols'
        // names, so it is checked before it indexes sections.
        if (s.sh_link >= sections.size() || s.sh_entsize != sizeof (Elf64_Sym) || ! fits (s.sh_offset, s.sh_size))
            return { {}, "its dynamic symbol table is malformed" };
        const auto& strings = sections[s.sh_link];
        if (! fits (strings.sh_offset, strings.sh_size))
            return { {}, "its dynamic string table lies outside the file" };
        // Entry 0 of an ELF symbol table is the reserved null symbol. The division drops a partial
        // last entry: at 24 bytes each, a size of 100 reads entries 1 to 3.
        for (std::uint64_t i = 1; i < s.sh_size / sizeof (Elf64_Sym); ++i)
        {
            Elf64_Sym symbol {};
            std::memcpy (&symbol, bytes.data() + s.sh_offset + i * sizeof (Elf64_Sym), sizeof (symbol));
            const auto binding = ELF64_ST_BIND (symbol.st_info);
            // Undefined entries are the binary's imports, not its exports.
            if (symbol.st_shndx == SHN_UNDEF || binding == STB_LOCAL || symbol.st_name >= strings.sh_size)
                continue;
            const char* name = bytes.data() + strings.sh_offset + symbol.st_name;
            // The length limit stops a name without a terminator at the end of the string table.
            // The set folds repeated names into one.
            out.names.insert (std::string (name, strnlen (name, strings.sh_size - symbol.st_name)));
        }
    }
    if (! found)
        out.error = "it has no dynamic symbol table";
    return out;
}

// Looks only in the folder itself. None or several matches give an empty File, which the test's
// existsAsFile check turns into a failure.
juce::File onlyBinaryIn (const juce::File& folder)
{
    const auto binaries = folder.findChildFiles (juce::File::findFiles, false, "*.so");
    return binaries.size() == 1 ? binaries[0] : juce::File();
}

std::string joined (const std::set<std::string>& names)
{
    std::string text;
    for (const auto& n : names)
        text += (text.empty() ? "" : ", ") + n;
    return text;
}
} // namespace

TEST (ExportedSymbols, EachBinaryExportsOnlyItsEntryPoints)
{
    const struct
    {
        const char* format;
        juce::File binary;
        std::set<std::string> expected;
    } cases[] = {
        { "LV2", onlyBinaryIn (juce::File (VESK_LV2_BUNDLE)), { "lv2_descriptor", "lv2ui_descriptor" } },
        { "VST3", onlyBinaryIn (juce::File (VESK_VST3_BUNDLE).getChildFile ("Contents/x86_64-linux")),
          { "GetPluginFactory", "ModuleEntry", "ModuleExit" } },
    };
    for (const auto& c : cases)
    {
        // An ASSERT leaves the whole test, so a failure for LV2 means VST3 is not examined.
        ASSERT_TRUE (c.binary.existsAsFile()) << c.format << ": the bundle holds no single binary";
        const auto exports = definedDynamicSymbols (c.binary);
        ASSERT_TRUE (exports.error.empty()) << c.binary.getFullPathName() << ": " << exports.error;
        // Compared in both directions, so a lost entry point and a leaked symbol are reported
        // separately.
        std::set<std::string> extra, missing;
        for (const auto& n : exports.names)
            if (c.expected.count (n) == 0)
                extra.insert (n);
        for (const auto& n : c.expected)
            if (exports.names.count (n) == 0)
                missing.insert (n);
        EXPECT_TRUE (missing.empty()) << c.format << " lacks " << joined (missing);
        // The count covers all the extra names, while the cut keeps the message readable if a
        // great many leak.
        EXPECT_TRUE (extra.empty()) << c.format << " exports " << extra.size() << " more: "
                                    << joined (extra).substr (0, 2000);
    }
}
