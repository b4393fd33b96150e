// The writer of the hand-off image on the handheld: FlatJump streams the machine into the file
// format that handoff/image.h describes and reads (the host tools). The header and the frame
// records are written here only; the host tools encode images through these functions too.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/handheld/machine.h"

namespace handheld {

constexpr std::uint32_t HandoffImageMagic = 0x464F484B;  // "KHOF"
// Version 2 records the machine state at the jump; version 1 files (without it) still read.
constexpr std::uint32_t HandoffImageVersion = 2;
constexpr std::uint32_t HandoffImageVersionFlat = 1;
constexpr std::uint32_t HandoffFrameSize = 4096;
constexpr std::uint32_t HandoffMaxProfileName = 255;
constexpr std::uint32_t HandoffMaxProcessorName = 63;

// The processor as the program calls the jump routine (version 2): the control register, the
// translation table base and the domain access register (CP15 1, 2, 3), the CPSR, and the
// virtual address at which the routine is entered.
struct HandoffMachineState {
  std::uint32_t control = 0;
  std::uint32_t table = 0;
  std::uint32_t domains = 0;
  std::uint32_t cpsr = 0;
  std::uint32_t routine = 0;
  bool operator==(const HandoffMachineState&) const = default;
};

// Everything up to the first frame record: version 2 with `machine`, version 1 without. Names
// longer than the limits are cut.
std::vector<std::uint8_t> encodeHandoffImageHeader(Family family, const std::string& profile,
                                                   const std::string& processor, const std::uint32_t (&r)[4],
                                                   std::uint32_t frameCount,
                                                   const HandoffMachineState* machine = nullptr);
// One frame record: the frame's physical address, then its HandoffFrameSize bytes.
void appendHandoffFrameRecord(std::vector<std::uint8_t>& out, std::uint32_t physical, const std::uint8_t* bytes);

// Calls `put` once per frame, in ascending physical order.
using FrameSource = std::function<void(const std::function<void(std::uint32_t physical, const std::uint8_t* data)>& put)>;

// Writes the header (family, profile and processor names, r0-r3, frameCount) and then the
// frames that `frames` supplies. False with `error` when the file cannot be written or the
// source supplies another number of frames.
bool writeHandoffImage(const std::filesystem::path& file, Family family, const std::string& profile,
                       const std::string& processor, const std::uint32_t (&r)[4], std::uint32_t frameCount,
                       const FrameSource& frames, std::string& error, const HandoffMachineState* machine = nullptr);

}  // namespace handheld
