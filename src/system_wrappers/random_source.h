#pragma once
// Random values that nobody else may share or foresee: an RTP stream's SSRC and first sequence number, which
// must differ between the streams of one process and between processes, so that two senders under one key never
// share a keystream and two endpoints of a conference never share a source. They come from the system's source;
// what must come out the same on every run (a simulation, a repeat choice) takes a seeded generator of its own.
#include <cstdint>
#include <span>

namespace ovx_engine {

// Fills the bytes from the system's source (Linux: getrandom; Windows: the system-preferred BCrypt generator).
void RandomBytes(std::span<uint8_t> bytes);
// Four bytes of RandomBytes, the first one lowest.
uint32_t RandomWord();

// Tests put their own source in place of the system's, so that what is drawn is known; null puts the system's
// back. Returns the one that was in place (null for the system's).
using RandomSource = void (*)(std::span<uint8_t> bytes);
RandomSource SetRandomSource(RandomSource source);

}  // namespace ovx_engine
