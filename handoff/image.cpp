/*
 * Reads and writes hand-off images. An image is laid out as a little-endian header, then the
 * profile and processor names, zero padding to a 4-byte boundary, and one record per memory frame
 * holding its physical base and FrameSize bytes. imageSizeFromHeader derives the exact file size
 * from the fixed header alone, so readImage can refuse a file of the wrong size before allocating
 * it. decodeImage repeats those checks, then refuses unknown processors, a family mismatch,
 * nonzero padding, an unaligned translation table and frames that are unaligned or not strictly
 * ascending. translateAtJump walks the recorded translation table for one address.
 */
#include "handoff/image.h"

#include <cstdio>
#include <fstream>

#include "platform/bytes.h"

namespace kestrel::handoff {

namespace {

// Both values are passed as unsigned long, so every format given here must use %lu or %lx;
// snprintf cuts the text at 159 characters.
std::string formatted(const char* format, unsigned long a, unsigned long b = 0) {
  char line[160];
  std::snprintf(line, sizeof line, format, a, b);
  return line;
}

// A name from a file, fit for one terminal line: other bytes escaped.
std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    // Backslash and double quote are escaped too, because the result is shown inside quotes; a
    // newline byte, for example, becomes \x0a.
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      out += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    }
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> encodeImageHeader(handheld::Family family, const std::string& profile,
                                            const std::string& processor, const std::uint32_t (&r)[4],
                                            std::uint32_t frameCount, const handheld::HandoffMachineState* machine) {
  return handheld::encodeHandoffImageHeader(family, profile, processor, r, frameCount, machine);
}

void appendFrameRecord(std::vector<std::uint8_t>& out, std::uint32_t physical, const std::uint8_t* bytes) {
  handheld::appendHandoffFrameRecord(out, physical, bytes);
}

std::vector<std::uint8_t> encodeImage(const HandoffImage& image) {
  std::vector<std::uint8_t> out =
      encodeImageHeader(image.family, image.profile, image.processor, image.r,
                        static_cast<std::uint32_t>(image.memory.frameCount()), image.machine ? &*image.machine : nullptr);
  // Each frame record is a 4-byte base plus FrameSize bytes, the same per-frame size
  // imageSizeFromHeader expects.
  out.reserve(out.size() + image.memory.frameCount() * (4 + FrameSize));
  for (const auto& [base, frame] : image.memory.frames()) appendFrameRecord(out, base, frame.data());
  return out;
}

namespace {

// The processors a hand-off image may name, with their families.
struct KnownProcessor {
  const char* name;
  handheld::Family family;
};
constexpr KnownProcessor knownProcessors[] = {
    {"SA-1100", handheld::Family::SA11x0}, {"SA-1110", handheld::Family::SA11x0}, {"PXA250", handheld::Family::PXA2x0},
    {"PXA255", handheld::Family::PXA2x0},  {"PXA270", handheld::Family::PXA2x0},
};

// Only the flat version uses the short header; every other version that passes the checks carries
// the machine-state words after it.
std::uint32_t headerSize(std::uint32_t version) {
  return version == ImageVersionFlat ? ImageHeaderSize : ImageHeaderSizeMachine;
}

}  // namespace

bool imageSizeFromHeader(const std::uint8_t* data, std::size_t size, std::uint64_t& expected, std::string& error) {
  // Only the fixed prefix is read here, so readImage can call this on the first ImageHeaderSize
  // bytes of a file.
  if (size < ImageHeaderSize || ce::getLe32(data) != ImageMagic) {
    error = "not a hand-off image";
    return false;
  }
  std::uint32_t version = ce::getLe32(data + 4);
  if (version != ImageVersion && version != ImageVersionFlat) {
    error = formatted("hand-off image version %lu is not supported", version);
    return false;
  }
  std::uint32_t family = ce::getLe32(data + 8);
  if (family > 1) {
    error = formatted("unknown processor family %lu", family);
    return false;
  }
  std::uint32_t p = ce::getLe32(data + 28), q = ce::getLe32(data + 32), frames = ce::getLe32(data + 36);
  if (p > ImageMaxProfileName || q > ImageMaxProcessorName || frames > ImageMaxFrames) {
    error = "bad hand-off image header";
    return false;
  }
  // Everything is bounded above, so the sizes fit 64 bits without wrapping.
  std::uint64_t names = headerSize(version) + std::uint64_t{p} + q;
  // For example, names ending at 61 give first = 64, while names ending at 64 stay at 64.
  std::uint64_t first = (names + 3) & ~std::uint64_t{3};
  expected = first + std::uint64_t{frames} * (4 + FrameSize);
  return true;
}

std::string sizeMismatch(std::uint64_t size, std::uint64_t expected) {
  return formatted(size < expected ? "truncated hand-off image (%lu of %lu bytes)" : "hand-off image has %lu bytes, expected %lu",
                   static_cast<unsigned long>(size), static_cast<unsigned long>(expected));
}

bool decodeImage(const std::uint8_t* data, std::size_t size, HandoffImage& image, std::string& error) {
  std::uint64_t expected = 0;
  // The size check comes first, so every fixed offset read below lies inside the data.
  if (!imageSizeFromHeader(data, size, expected, error)) return false;
  if (size != expected) {
    error = sizeMismatch(size, expected);
    return false;
  }
  const std::uint32_t version = ce::getLe32(data + 4);
  const std::uint32_t header = headerSize(version);
  const std::uint32_t family = ce::getLe32(data + 8);
  const std::uint32_t p = ce::getLe32(data + 28), q = ce::getLe32(data + 32), frames = ce::getLe32(data + 36);
  const std::uint64_t names = header + std::uint64_t{p} + q;
  const std::uint64_t first = (names + 3) & ~std::uint64_t{3};
  // The runners pick the processor model and the second stage by these two: an image whose
  // processor is unknown, or of the other family, cannot be run as what it claims to be.
  const std::string processor(reinterpret_cast<const char*>(data + header + p), q);
  const KnownProcessor* known = nullptr;
  for (const KnownProcessor& k : knownProcessors) {
    // The comparison is exact and covers the length, so a name with a trailing space or NUL is
    // unknown.
    if (processor == k.name) known = &k;
  }
  if (!known) {
    error = "unknown processor \"" + printable(processor) + "\"";
    return false;
  }
  // family is 0 or 1 here, because imageSizeFromHeader refused anything larger.
  const handheld::Family claimed = family == 1 ? handheld::Family::PXA2x0 : handheld::Family::SA11x0;
  if (known->family != claimed) {
    error = "processor " + processor + " is not of the " + (claimed == handheld::Family::PXA2x0 ? "PXA-2x0" : "SA-11x0") +
            " family the image names";
    return false;
  }

  // Any nonzero pad byte is refused, since nothing decoded keeps those bytes.
  for (std::uint64_t pad = names; pad < first; ++pad) {
    if (data[pad] != 0) {
      error = "bad hand-off image header";
      return false;
    }
  }

  // The result is built aside and moved into image only on success, so a refused image leaves the
  // caller's image untouched.
  HandoffImage result;
  result.family = family == 1 ? handheld::Family::PXA2x0 : handheld::Family::SA11x0;
  for (int i = 0; i < 4; ++i) result.r[i] = ce::getLe32(data + 12 + 4 * i);
  result.profile.assign(reinterpret_cast<const char*>(data + header), p);
  result.processor.assign(reinterpret_cast<const char*>(data + header + p), q);
  if (version != ImageVersionFlat) {
    handheld::HandoffMachineState m;
    m.control = ce::getLe32(data + 40);
    m.table = ce::getLe32(data + 44);
    m.domains = ce::getLe32(data + 48);
    m.cpsr = ce::getLe32(data + 52);
    m.routine = ce::getLe32(data + 56);
    // The MMU needs its first-level table on a 16 KiB boundary; the runners enter the routine
    // in the state recorded, so a state that cannot be is refused here.
    if (m.table & 0x3FFF) {
      error = formatted("translation table base 0x%08lx is not 16 KiB aligned", m.table);
      return false;
    }
    result.machine = m;
  }
  const std::uint8_t* at = data + first;
  std::uint32_t previous = 0;
  // All records lie within the data, because size equals first + frames × (4 + FrameSize).
  for (std::uint32_t i = 0; i < frames; ++i, at += 4 + FrameSize) {
    std::uint32_t base = ce::getLe32(at);
    if (base & FrameMask) {
      error = formatted("frame at 0x%08lx is not 4096-aligned", base);
      return false;
    }
    // The order must be strictly ascending, so a repeated base is refused as well: 0x1000 followed
    // by 0x1000 fails.
    if (i > 0 && base <= previous) {
      error = formatted("frame at 0x%08lx is out of order", base);
      return false;
    }
    result.memory.write(base, at + 4, FrameSize);
    previous = base;
  }
  image = std::move(result);
  return true;
}

// The stream is closed before it is checked, so a failure while flushing shows up in its state.
bool writeImage(const std::filesystem::path& file, const HandoffImage& image, std::string& error) {
  std::vector<std::uint8_t> bytes = encodeImage(image);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    error = "can't write " + file.string();
    return false;
  }
  return true;
}

bool readImage(const std::filesystem::path& file, HandoffImage& image, std::string& error) {
  // A directory or a device is no image; and the whole file is allocated only once its header
  // has said how big it must be and the file is exactly that big.
  std::error_code ec;
  // This overload reports failures through ec instead of throwing.
  const std::filesystem::file_status status = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::exists(status)) {
    error = "can't open " + file.string();
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) {
    error = file.string() + ": not a regular file";
    return false;
  }
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  std::ifstream in(file, std::ios::binary);
  if (ec || !in) {
    error = "can't open " + file.string();
    return false;
  }
  // The buffer is zero-filled; a file shorter than the header leaves gcount below ImageHeaderSize,
  // and imageSizeFromHeader refuses it.
  std::uint8_t header[ImageHeaderSize] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  std::uint64_t expected = 0;
  if (!imageSizeFromHeader(header, static_cast<std::size_t>(in.gcount()), expected, error)) {
    error = file.string() + ": " + error;
    return false;
  }
  // A header that claims a large image on a smaller file is refused here, before the vector is
  // allocated.
  if (size != expected) {
    error = file.string() + ": " + sizeMismatch(size, expected);
    return false;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    error = "can't read " + file.string();
    return false;
  }
  // decodeImage checks the whole image again, including the names, padding, machine state and
  // frames.
  if (!decodeImage(bytes.data(), bytes.size(), image, error)) {
    error = file.string() + ": " + error;
    return false;
  }
  return true;
}

}  // namespace kestrel::handoff

namespace kestrel::handoff {

// Translates through the first-level table the machine state records, reading descriptors from the
// image's memory. A descriptor that cannot be read, such as one on an absent page, gives false.
// For example, with table 0xA0004000 and address 0xC0012345, the entry is read at 0xA0004000 +
// 0xC00 × 4 = 0xA0007000; a section entry of 0xA0000C02 then gives physical 0xA0012345.
bool translateAtJump(const HandoffImage& image, std::uint32_t virtualAddress, std::uint32_t& physical) {
  if (!image.machine) return false;
  std::uint32_t first = 0;
  // The base is masked to 16 KiB again, even though decodeImage already refuses an unaligned
  // table.
  if (!image.memory.read32((image.machine->table & ~0x3FFFu) + (virtualAddress >> 20) * 4, first)) return false;
  switch (first & 3) {
    case 2:  // section
      physical = (first & 0xFFF00000u) | (virtualAddress & 0x000FFFFFu);
      return true;
    case 1: {  // coarse table: small pages only (large pages are not used by the handheld)
      std::uint32_t second = 0;
      // The coarse table base is bits 31:10 of the first-level entry, indexed by address bits
      // 19:12, four bytes per entry.
      if (!image.memory.read32((first & 0xFFFFFC00u) + ((virtualAddress >> 12) & 0xFF) * 4, second)) return false;
      if ((second & 3) == 2) {
        physical = (second & 0xFFFFF000u) | (virtualAddress & 0xFFFu);
        return true;
      }
      // A 64 KiB page takes bits 31:16 from the descriptor and the low 16 bits from the address.
      if ((second & 3) == 1) {  // large page, 64 KiB
        physical = (second & 0xFFFF0000u) | (virtualAddress & 0xFFFFu);
        return true;
      }
      return false;
    }
    // Descriptor types 0 and 3 are not translated.
    default:
      return false;
  }
}

}  // namespace kestrel::handoff
