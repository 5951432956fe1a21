/*
 * Unpacks JPEG bytes with stb_image and repacks the pixels into a cairo surface, which the editor
 * keeps in panelImage so that the work is done once.
 */
#include "gui/faceplate.h"

#include "gui/gui.h"

#include <stb/stb_image.h>

#include <cstdint>

namespace velagui {

cairo_surface_t* decodeJpeg(const unsigned char* data, std::size_t size)
{
    int w = 0, h = 0, comp = 0;
    unsigned char* px = stbi_load_from_memory(data, int(size), &w, &h, &comp, 3);
    if (!px)
        return nullptr;
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(img);
        stbi_image_free(px);
        return nullptr;
    }
    cairo_surface_flush(img);
    unsigned char* dst = cairo_image_surface_get_data(img);
    int stride = cairo_image_surface_get_stride(img);
    for (int y = 0; y < h; ++y) {
        const unsigned char* s = px + std::size_t(y) * std::size_t(w) * 3;
        // Source rows are packed at three bytes a pixel, but cairo may pad its rows, so the
        // destination steps by the stride.
        unsigned char* d = dst + std::size_t(y) * std::size_t(stride);
        for (int x = 0; x < w; ++x) {
            // native 32-bit word 0xFFRRGGBB on a little-endian machine
            d[4 * x + 0] = s[3 * x + 2];
            d[4 * x + 1] = s[3 * x + 1];
            d[4 * x + 2] = s[3 * x + 0];
            d[4 * x + 3] = 255;
        }
    }
    // Cairo has to be told that the pixels were written directly, or it may go on using older
    // contents.
    cairo_surface_mark_dirty(img);
    stbi_image_free(px);
    return img;
}

void Gui::decodePanel()
{
    if (!panelImage)
        panelImage = decodeJpeg(VELAPANEL_JPG, velapanelSize());
}

}  // namespace velagui
