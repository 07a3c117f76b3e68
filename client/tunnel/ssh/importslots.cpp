/*
 * Finds the loaded ELF object that contains a given address and rewrites that object's GOT entries
 * for a named imported function. redirect walks the object's dynamic section for its symbol and
 * string tables and its PLT and data relocation tables. It picks the jump-slot and global-data
 * relocations whose symbol has that name and writes the replacement into each slot. A slot inside
 * the object's RELRO range is made writable just for the write.
 */
#include "client/tunnel/ssh/importslots.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace client::forward {

namespace {

#if defined(__x86_64__)
constexpr unsigned kJumpSlot = R_X86_64_JUMP_SLOT, kGlobDat = R_X86_64_GLOB_DAT;
#elif defined(__aarch64__)
constexpr unsigned kJumpSlot = R_AARCH64_JUMP_SLOT, kGlobDat = R_AARCH64_GLOB_DAT;
#elif defined(__i386__)
constexpr unsigned kJumpSlot = R_386_JMP_SLOT, kGlobDat = R_386_GLOB_DAT;
#else
constexpr unsigned kJumpSlot = ~0u, kGlobDat = ~0u; // unknown machine: no slot is touched
#endif

#if defined(__LP64__)
using Rel = ElfW(Rela);
// ELF64 keeps the relocation type in the low 32 bits of r_info and the symbol index in the high
// 32; ELF32 keeps the type in the low 8 bits and the index in the rest.
constexpr auto relType(ElfW(Xword) info) {
    return ELF64_R_TYPE(info);
}
constexpr auto relSymbol(ElfW(Xword) info) {
    return ELF64_R_SYM(info);
}
#else
using Rel = ElfW(Rel);
constexpr auto relType(ElfW(Word) info) {
    return ELF32_R_TYPE(info);
}
constexpr auto relSymbol(ElfW(Word) info) {
    return ELF32_R_SYM(info);
}
#endif

// The read-only-after-relocation range of the object with load bias `base`, if any.
struct RelroRange {
    ElfW(Addr) base;
    uintptr_t start = 0, end = 0;
};

// This is the callback for dl_iterate_phdr: returning 1 at the object whose load address equals
// base stops the walk, and 0 moves on. Without a PT_GNU_RELRO header, start and end stay 0 and
// writeSlot writes directly.
int findRelro(dl_phdr_info* info, size_t, void* data) {
    auto& range = *static_cast<RelroRange*>(data);
    if (info->dlpi_addr != range.base) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        if (header.p_type != PT_GNU_RELRO) continue;
        range.start = info->dlpi_addr + header.p_vaddr;
        range.end = range.start + header.p_memsz;
    }
    return 1;
}

bool writeSlot(void** slot, void* value, const RelroRange& relro) {
    const auto address = reinterpret_cast<uintptr_t>(slot);
    if (address < relro.start || address >= relro.end) {
        *slot = value;
        return true;
    }
    // A pointer-aligned slot lies within a single page, so only that page is made writable and
    // then set back to read-only.
    const auto page = uintptr_t(::sysconf(_SC_PAGESIZE));
    void* first = reinterpret_cast<void*>(address & ~(page - 1));
    if (::mprotect(first, page, PROT_READ | PROT_WRITE) != 0) return false;
    *slot = value;
    ::mprotect(first, page, PROT_READ);
    return true;
}

} // namespace

ImportSlots::ImportSlots(const void* member) {
    Dl_info info{};
    link_map* map = nullptr;
    // With RTLD_DL_LINKMAP, dladdr1 yields the object's link_map, whose l_addr is the load bias
    // and l_ld the dynamic section.
    if (::dladdr1(member, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 || !map) return;
    base_ = map->l_addr;
    dynamic_ = map->l_ld;
    found_ = dynamic_ != nullptr;
}

std::size_t ImportSlots::redirect(const char* name, void* replacement) {
    if (!found_) return 0;
    // The dynamic linker has already relocated some of these addresses in place; others are still offsets.
    auto address = [&](ElfW(Addr) value) { return value < base_ ? value + base_ : value; };
    const ElfW(Sym)* symbols = nullptr;
    const char* names = nullptr;
    const Rel *plt = nullptr, *data = nullptr;
    std::size_t pltSize = 0, dataSize = 0;
    for (auto* entry = static_cast<const ElfW(Dyn)*>(dynamic_); entry->d_tag != DT_NULL; ++entry) {
        switch (entry->d_tag) {
        case DT_SYMTAB:
            symbols = reinterpret_cast<const ElfW(Sym)*>(address(entry->d_un.d_ptr));
            break;
        case DT_STRTAB:
            names = reinterpret_cast<const char*>(address(entry->d_un.d_ptr));
            break;
        case DT_JMPREL:
            plt = reinterpret_cast<const Rel*>(address(entry->d_un.d_ptr));
            break;
        case DT_PLTRELSZ:
            pltSize = entry->d_un.d_val;
            break;
#if defined(__LP64__)
        case DT_RELA:
            data = reinterpret_cast<const Rel*>(address(entry->d_un.d_ptr));
            break;
        case DT_RELASZ:
            dataSize = entry->d_un.d_val;
            break;
#else
        case DT_REL:
            data = reinterpret_cast<const Rel*>(address(entry->d_un.d_ptr));
            break;
        case DT_RELSZ:
            dataSize = entry->d_un.d_val;
            break;
#endif
        default:
            break;
        }
    }
    if (!symbols || !names) return 0;
    RelroRange relro{base_};
    ::dl_iterate_phdr(findRelro, &relro);

    std::size_t changed = 0;
    auto scan = [&](const Rel* table, std::size_t size) {
        if (!table) return;
        // size is in bytes, so 48 bytes of 24-byte Rela entries means two entries.
        for (std::size_t i = 0; i < size / sizeof(Rel); ++i) {
            const auto type = relType(table[i].r_info);
            if (type != kJumpSlot && type != kGlobDat) continue;
            const auto symbol = relSymbol(table[i].r_info);
            // Symbol index 0 is the undefined entry, which has no name to compare.
            if (symbol == 0 || std::strcmp(names + symbols[symbol].st_name, name) != 0) continue;
            // r_offset is relative to the load bias, so base_ plus r_offset is the slot's address
            // in memory.
            if (writeSlot(reinterpret_cast<void**>(base_ + table[i].r_offset), replacement, relro)) ++changed;
        }
    };
    scan(plt, pltSize);
    scan(data, dataSize);
    return changed;
}

} // namespace client::forward
