/* The picture library's interface: one random picture a call, handed out in
 * a TRandomImage record and given back with zibblezdll_free_image. */
#ifndef ZIBBLEDLLZ_H
#define ZIBBLEDLLZ_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TRandomImage {
  int32_t Opaque;       /* the library's own; zeroed by the caller */
  const char* URL;      /* NUL-terminated source URL */
  const char* FileName; /* NUL-terminated file name; only its extension matters */
  const uint8_t* Data;  /* the picture file's bytes */
  int32_t Size;         /* number of bytes at Data */
} TRandomImage;

#if UINTPTR_MAX == 0xFFFFFFFFu
#include <stddef.h>
#ifdef __cplusplus
#define ZIBBLEDLLZ_STATIC_ASSERT static_assert
#else
#define ZIBBLEDLLZ_STATIC_ASSERT _Static_assert
#endif
ZIBBLEDLLZ_STATIC_ASSERT(offsetof(TRandomImage, Opaque) == 0, "layout");
ZIBBLEDLLZ_STATIC_ASSERT(offsetof(TRandomImage, URL) == 4, "layout");
ZIBBLEDLLZ_STATIC_ASSERT(offsetof(TRandomImage, FileName) == 8, "layout");
ZIBBLEDLLZ_STATIC_ASSERT(offsetof(TRandomImage, Data) == 12, "layout");
ZIBBLEDLLZ_STATIC_ASSERT(offsetof(TRandomImage, Size) == 16, "layout");
ZIBBLEDLLZ_STATIC_ASSERT(sizeof(TRandomImage) == 20, "layout");
#endif

#define ZIBBLEDLLZ_API __attribute__((visibility("default")))

/* 0 on success: the record then describes one picture until it is freed.
 * Non-zero on failure: the record holds nothing to give back. */
ZIBBLEDLLZ_API int32_t zibblezdll_get_random_image(TRandomImage* image);
/* Releases what the successful get on the same record handed out. */
ZIBBLEDLLZ_API int32_t zibblezdll_free_image(TRandomImage* image);

#ifdef __cplusplus
}
#endif

#endif
