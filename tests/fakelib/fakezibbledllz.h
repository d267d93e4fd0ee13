/* Test control of the scripted fake picture library (fakezibbledllz.cpp).
 * Tests in the same process script what each get hands out and read back the
 * log of gets and frees. */
#ifndef FAKEZIBBLEDLLZ_H
#define FAKEZIBBLEDLLZ_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FAKE_API __attribute__((visibility("default")))

/* Forgets the script, the log and the counters. Gets waiting for the script
 * return failure. Outstanding items stay outstanding until freed. */
FAKE_API void fake_zibbledllz_reset(void);

/* Appends an item: name, URL and the length bytes at data are copied.
 * size is what the record's Size says (normally length); null_data hands
 * out Data as a null address. */
FAKE_API void fake_zibbledllz_add_item(const char* file_name, const char* url, const void* data,
                                       size_t length, int32_t size, int null_data);
/* Appends a failure: the get returns result (non-zero). */
FAKE_API void fake_zibbledllz_add_fail(int32_t result);
/* Appends a pause of the given length before the next result. */
FAKE_API void fake_zibbledllz_add_sleep(unsigned milliseconds);
/* With cycling on, the script starts over at its end. With it off (after a
 * reset), a get that finds the script used up waits until an entry is added,
 * or until fake_zibbledllz_close() or a reset. */
FAKE_API void fake_zibbledllz_set_cycle(int on);
/* From now on a used-up script makes gets fail at once; wakes waiting gets. */
FAKE_API void fake_zibbledllz_close(void);

typedef enum { FAKE_GET = 1, FAKE_FREE = 2 } FakeEventKind;

typedef struct FakeEvent {
  FakeEventKind kind;
  const void* record; /* the record's address */
  int32_t result;     /* FAKE_GET: what the get returned */
  /* FAKE_GET: the record was all zero on entry. FAKE_FREE: the record was
   * handed out by a get and not freed since, and is unchanged since then. */
  int ok;
} FakeEvent;

/* Copies up to max of the first events (the log keeps the first 100000) and
 * returns how many there are in all. */
FAKE_API size_t fake_zibbledllz_log(FakeEvent* out, size_t max);
/* Gets that have returned, gets now waiting for the script, and items handed
 * out and not yet freed. */
FAKE_API size_t fake_zibbledllz_gets(void);
FAKE_API size_t fake_zibbledllz_waiting(void);
FAKE_API size_t fake_zibbledllz_outstanding(void);

#ifdef __cplusplus
}
#endif

#endif
