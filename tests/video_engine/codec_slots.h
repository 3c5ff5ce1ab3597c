#pragma once
// Binds the built-in H.264 libraries' entries into the coding module's slots, as the interface layer does once
// a process. The two libraries' headers cannot share a translation unit, so each has a source of its own.
namespace ovx_engine {
void BindH264EncoderSlots();
void BindH264DecoderSlots();
}  // namespace ovx_engine
