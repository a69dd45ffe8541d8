// The program's texts as its modules hold them, byte for byte, against the list of what
// they must be (program_texts.txt): a text that reaches the program in another code page,
// or changes by one byte, fails here by name.
//
//   program_texts EXPECTED OBJECT...
//
// The objects are the program's modules compiled without optimisation, so that each text
// is one NUL-terminated run in the read-only data. A run is taken as a text when it holds a
// Cyrillic letter in CP1251 (the bytes of a UTF-8 Cyrillic text do too). The list is in
// UTF-8, one text a line, "\r", "\n" and "\\" escaped; a line starting with "#" is a note.
#include <elf.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>

#include "platform/cp1251.h"

namespace {

bool CyrillicLetter(unsigned char byte) { return byte >= 0xC0 || byte == 0xA8 || byte == 0xB8; }

std::string Escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

bool ReadFile(const char* path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The texts of one relocatable ELF64 object, escaped UTF-8; false if it is not one.
bool TextsOf(const std::string& object, std::set<std::string>& texts) {
    Elf64_Ehdr header;
    if (object.size() < sizeof header) return false;
    std::memcpy(&header, object.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shoff > object.size() ||
        header.e_shstrndx >= header.e_shnum ||
        (object.size() - header.e_shoff) / sizeof(Elf64_Shdr) < header.e_shnum)
        return false;
    auto section = [&](std::size_t index) {
        Elf64_Shdr entry;
        std::memcpy(&entry, object.data() + header.e_shoff + index * sizeof entry, sizeof entry);
        return entry;
    };
    const Elf64_Shdr names = section(header.e_shstrndx);
    if (names.sh_offset > object.size() || names.sh_size > object.size() - names.sh_offset) return false;
    const std::string_view name_table(object.data() + names.sh_offset, names.sh_size);
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr entry = section(i);
        if (entry.sh_type != SHT_PROGBITS || entry.sh_name >= name_table.size()) continue;
        const std::string_view name = name_table.substr(entry.sh_name).substr(0, name_table.find('\0', entry.sh_name) - entry.sh_name);
        if (!name.starts_with(".rodata")) continue;
        if (entry.sh_offset > object.size() || entry.sh_size > object.size() - entry.sh_offset) return false;
        std::string_view data(object.data() + entry.sh_offset, entry.sh_size);
        while (!data.empty()) {
            const std::string_view run = data.substr(0, data.find('\0'));
            data.remove_prefix(std::min(data.size(), run.size() + 1));
            for (char c : run) {
                if (CyrillicLetter(static_cast<unsigned char>(c))) {
                    texts.insert(Escaped(platform::cp1251::ToUtf8(run)));
                    break;
                }
            }
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: program_texts EXPECTED OBJECT...\n";
        return 2;
    }
    std::string list;
    if (!ReadFile(argv[1], list)) {
        std::cerr << "program_texts: cannot read " << argv[1] << "\n";
        return 2;
    }
    std::set<std::string> expected;
    for (std::size_t start = 0; start < list.size();) {
        std::size_t end = list.find('\n', start);
        if (end == std::string::npos) end = list.size();
        const std::string line = list.substr(start, end - start);
        if (!line.empty() && line[0] != '#') expected.insert(line);
        start = end + 1;
    }
    std::set<std::string> found;
    for (int i = 2; i < argc; ++i) {
        std::string object;
        if (!ReadFile(argv[i], object) || !TextsOf(object, found)) {
            std::cerr << "program_texts: " << argv[i] << " is not a readable ELF64 object\n";
            return 2;
        }
    }
    int faults = 0;
    for (const auto& text : expected) {
        if (found.count(text)) continue;
        std::cout << "missing, or not these bytes: " << text << "\n";
        ++faults;
    }
    for (const auto& text : found) {
        if (expected.count(text)) continue;
        std::cout << "not in " << argv[1] << ": " << text << "\n";
        ++faults;
    }
    if (faults > 0) {
        std::cout << "program_texts: the program's texts differ from the list\n";
        return 1;
    }
    std::cout << "program_texts: " << found.size() << " texts, each as listed, in CP1251\n";
    return 0;
}
