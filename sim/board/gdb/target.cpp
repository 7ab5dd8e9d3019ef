/*
 * Describes the CPU and its modules to the debugger. target_xml() announces each register under a
 * number and cpu_register() turns that number into the simulator's own, so the two must change
 * together. xfer_chunk() cuts a document, such as the one from library_list_xml(), into the pieces
 * a client asks for.
 */
#include "target.hpp"

#include "kernel/escape.hpp"
#include "kernel/mips_cpu.hpp"

namespace gdb {

namespace {

std::string make_target_xml()
{
    std::string x = "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target>\n"
                    "<architecture>mips</architecture>\n<feature name=\"org.gnu.gdb.mips.cpu\">\n";
    for (unsigned r = 0; r < 32; ++r)
        x += "<reg name=\"r" + std::to_string(r) + "\" bitsize=\"32\" regnum=\"" + std::to_string(r) +
             "\"/>\n";
    // The numbers are spelled out because the features do not follow their order: status, 32,
    // comes after pc, 37.
    x += "<reg name=\"lo\" bitsize=\"32\" regnum=\"33\"/>\n<reg name=\"hi\" bitsize=\"32\" regnum=\"34\"/>\n"
         "<reg name=\"pc\" bitsize=\"32\" regnum=\"37\"/>\n</feature>\n"
         "<feature name=\"org.gnu.gdb.mips.cp0\">\n<reg name=\"status\" bitsize=\"32\" regnum=\"32\"/>\n"
         "<reg name=\"badvaddr\" bitsize=\"32\" regnum=\"35\"/>\n"
         "<reg name=\"cause\" bitsize=\"32\" regnum=\"36\"/>\n</feature>\n"
         "<feature name=\"org.gnu.gdb.mips.fpu\">\n";
    // f0 is 38 and f31 is 69, so fcsr and fir follow at 70 and 71 and fill the 72 of REGISTERS.
    for (unsigned f = 0; f < 32; ++f)
        x += "<reg name=\"f" + std::to_string(f) + "\" bitsize=\"32\" type=\"ieee_single\" regnum=\"" +
             std::to_string(FIRST_FPU_REGISTER + f) + "\"/>\n";
    x += "<reg name=\"fcsr\" bitsize=\"32\" group=\"float\" regnum=\"70\"/>\n"
         "<reg name=\"fir\" bitsize=\"32\" group=\"float\" regnum=\"71\"/>\n</feature>\n</target>\n";
    return x;
}

}  // namespace

const std::string &target_xml()
{
    // Built on the first call and kept, so the returned reference stays valid.
    static const std::string xml = make_target_xml();
    return xml;
}

std::optional<unsigned> cpu_register(unsigned r)
{
    using sim::MipsCpu;
    if (r < 32)
        return r;
    switch (r) {
    case 32:
        return MipsCpu::STATUS;
    case 33:
        return MipsCpu::LO;
    case 34:
        return MipsCpu::HI;
    case 35:
        return MipsCpu::BADVADDR;
    case 36:
        return MipsCpu::CAUSE;
    case PC_REGISTER:
        return MipsCpu::PC;
    default:
        // Reached by 38 to 71, the floating-point registers, and by anything above.
        return std::nullopt;
    }
}

std::string library_list_xml(const std::vector<Library> &libraries)
{
    std::string x = "<library-list>\n";
    for (const Library &l : libraries) {
        x += "<library name=\"" + sim::xml_escaped(l.path, sim::Xml::Attribute) + "\">";
        // Section names are not written, so the order of the addresses alone tells the client
        // which is which.
        for (const Library::Section &s : l.sections) {
            // The client takes the kernel's 32-bit addresses widened by
            // their sign, as the registers that point there are.
            char at[24];
            // 0xc0001000 becomes 0xffffffffc0001000, while 0x00400000 only gains zeros.
            std::snprintf(at, sizeof at, "0x%016llx", (unsigned long long)int64_t(int32_t(s.address)));
            x += "<section address=\"" + std::string(at) + "\"/>";
        }
        x += "</library>\n";
    }
    return x + "</library-list>\n";
}

std::string xfer_chunk(const std::string &document, size_t offset, size_t length)
{
    // Also covers an empty document, and keeps substr() from throwing on an offset past the end.
    if (offset >= document.size())
        return "l";
    std::string part = document.substr(offset, length);
    // Of 1000 bytes, offset 0 and length 600 give "m" and 600 bytes; offset 600 then gives "l" and
    // the last 400.
    return (offset + part.size() < document.size() ? "m" : "l") + part;
}

}  // namespace gdb
