#pragma once
// The faceplate artwork, embedded in the module as a baseline JPEG, and its decoding.
#include <cairo.h>

#include <cstddef>

// Placed in read-only data by faceplate_data.cpp.
extern "C" const unsigned char VELAPANEL_JPG[];
extern "C" const unsigned char VELAPANEL_JPG_END[];

namespace velagui {

inline std::size_t velapanelSize() { return std::size_t(VELAPANEL_JPG_END - VELAPANEL_JPG); }

// Decodes a JPEG held in memory into a new RGB24 image surface, or null when it cannot.
cairo_surface_t* decodeJpeg(const unsigned char* data, std::size_t size);

}  // namespace velagui
