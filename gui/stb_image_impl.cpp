// The one translation unit holding stb_image's implementation (JPEG only, memory only), so the
// module needs no image library at run time.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb/stb_image.h>
