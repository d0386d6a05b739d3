// Platform layer: the free functions every other part calls instead of the
// operating system. Handles are opaque pointers; errors are return values.
#ifndef BASE_SYSTEM_H
#define BASE_SYSTEM_H

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define QV_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define QV_PRINTF(fmt, args)
#endif

// ---- logging and assertions -------------------------------------------------
enum
{
	LOG_LINE_SIZE = 4096, // one log line, prefix included; longer text is cut
	LOG_MAX_SINKS = 16,
};

typedef void (*LOG_SINK)(const char *pLine);

void log_msg(const char *pChannel, const char *pFmt, ...) QV_PRINTF(2, 3);
// Returns false when the sink table is full (the sink is then not registered).
bool log_add_sink(LOG_SINK pfnSink);
void log_to_stdout();
void log_to_debugger();
void log_to_file(const char *pPath);

[[noreturn]] void sys_break();
// Logs the failed assertion and stops; out of line, so that the check itself
// stays a compare and a jump at the call site.
[[noreturn, gnu::cold, gnu::noinline]] void sys_assert_fail(const char *pFile, int Line, const char *pMsg);
inline void sys_assert_impl(const char *pFile, int Line, bool Condition, const char *pMsg)
{
	if(!Condition) [[unlikely]]
		sys_assert_fail(pFile, Line, pMsg);
}
// Callers pass their source path without extension and the line of the call.
#define sys_assert(cond, msg) sys_assert_impl(QV_ASSERT_FILE, __LINE__, static_cast<bool>(cond), msg)
#ifndef QV_ASSERT_FILE
#define QV_ASSERT_FILE __FILE__
#endif

// ---- memory -------------------------------------------------------------------
struct CMemStats
{
	int64_t m_AllocatedBytes;
	int m_TotalAllocations;
	int m_ActiveAllocations;
};

enum
{
	MEM_GUARD_WORD = (int)0xbaadc0de,
};

void *mem_alloc_tracked(const char *pFile, int Line, unsigned Size, unsigned Alignment = 1);
void mem_free_tracked(void *pBlock);
struct IOHANDLE_OPAQUE;
typedef IOHANDLE_OPAQUE *IOHANDLE;
// Writes one line per live block (newest first) and closes the file; with a
// null file it opens "memory.txt".
void mem_dump_tracked(IOHANDLE File);
const CMemStats *mem_stats();
#define mem_alloc(size, align) mem_alloc_tracked(__FILE__, __LINE__, (size), (align))
#define mem_free(ptr) mem_free_tracked(ptr)

void mem_copy(void *pDest, const void *pSource, size_t Size);
void mem_move(void *pDest, const void *pSource, size_t Size);
void mem_zero(void *pBlock, size_t Size);
int mem_compare(const void *pA, const void *pB, size_t Size);

// Arena of 65600-byte chunks; single allocations are never freed.
class CChunkHeap
{
public:
	enum
	{
		CHUNK_SIZE = 1025 * 64,
	};

	CChunkHeap();
	~CChunkHeap();
	CChunkHeap(const CChunkHeap &) = delete;
	CChunkHeap &operator=(const CChunkHeap &) = delete;

	void Reset();
	void *Allocate(unsigned Size);

private:
	struct CChunk
	{
		char *m_pMemory;
		char *m_pEnd;
		CChunk *m_pNext;
	};
	CChunk *m_pCurrent;

	void Clear();
	void NewChunk();
};

// ---- files --------------------------------------------------------------------
enum
{
	IOFLAG_READ = 1,
	IOFLAG_WRITE = 2,

	IOSEEK_START = 0,
	IOSEEK_CUR = 1,
	IOSEEK_END = 2,
};

IOHANDLE file_open(const char *pPath, int Mode);
unsigned file_read(IOHANDLE File, void *pBuffer, unsigned Size);
unsigned file_write(IOHANDLE File, const void *pBuffer, unsigned Size);
unsigned file_skip(IOHANDLE File, unsigned Size);
int file_seek(IOHANDLE File, long Offset, int Origin);
long file_tell(IOHANDLE File);
long file_length(IOHANDLE File);
// The whole file from its start in one new buffer (free it with mem_free), a
// zero byte behind the data; null when the file is longer than MaxSize or
// does not read in full. The file stays open.
unsigned char *file_read_all(IOHANDLE File, unsigned MaxSize, unsigned *pSize);
// The same for the file at a path, opened and closed here; null also when
// it does not open.
unsigned char *file_read_path(const char *pPath, unsigned MaxSize, unsigned *pSize);
int file_flush(IOHANDLE File);
int file_close(IOHANDLE File);
int file_remove(const char *pPath);
int file_rename(const char *pOldPath, const char *pNewPath);

// ---- clocks -------------------------------------------------------------------
int64_t time_ticks();
int64_t time_ticks_per_second();
// Test seam: while set, time_ticks() reads this function instead of the clock.
// The never-decreasing rule still applies on top of it.
void time_set_source(int64_t (*pfnSource)());
// True while time_ticks() reads the system clock (no source set).
bool time_source_is_system();
int64_t time_unix();
void time_stamp_text(char *pBuffer, int BufferSize);
void time_stamp_text_from(char *pBuffer, int BufferSize, int64_t UnixTime);

// ---- threads and locks --------------------------------------------------------
struct THREAD_OPAQUE;
typedef THREAD_OPAQUE *THREAD;
struct LOCK_OPAQUE;
typedef LOCK_OPAQUE *LOCK;

THREAD thread_start(void (*pfnThread)(void *), void *pUser);
void thread_sleep(int Milliseconds);
LOCK lock_create();
void lock_destroy(LOCK Lock);
void lock_acquire(LOCK Lock);
void lock_release(LOCK Lock);
// A counting semaphore, for a thread that sleeps until it has work.
struct SEMAPHORE_OPAQUE;
typedef SEMAPHORE_OPAQUE *SEMAPHORE;
SEMAPHORE semaphore_create();
void semaphore_destroy(SEMAPHORE Sem);
void semaphore_wait(SEMAPHORE Sem);
void semaphore_signal(SEMAPHORE Sem);

// ---- strings (every bounded operation zero-terminates) -------------------------
void string_copy(char *pDst, const char *pSrc, int DstSize);
void string_append(char *pDst, const char *pSrc, int DstSize);
void string_format(char *pBuffer, int BufferSize, const char *pFmt, ...) QV_PRINTF(3, 4);
int string_length(const char *pStr);
int string_compare(const char *pA, const char *pB);
int string_compare_nocase(const char *pA, const char *pB);
int string_compare_n(const char *pA, const char *pB, int Num);
int string_compare_nocase_n(const char *pA, const char *pB, int Num);
const char *string_find(const char *pHaystack, const char *pNeedle);
const char *string_find_nocase(const char *pHaystack, const char *pNeedle);
void string_sanitize_strong(char *pStr);
void string_sanitize_cc(char *pStr);
void string_sanitize(char *pStr);
const char *string_skip_whitespace(const char *pStr);
char *string_skip_whitespace(char *pStr);
const char *string_skip_to_whitespace(const char *pStr);
char *string_skip_to_whitespace(char *pStr);
int string_to_int(const char *pStr);
float string_to_float(const char *pStr);
uint32_t string_hash(const char *pStr);

// ---- UTF-8 --------------------------------------------------------------------
int utf8_write_char(char *pBuffer, int Codepoint);
int utf8_check(const char *pStr);

// ---- directories and paths ----------------------------------------------------
typedef int (*DIR_LIST_CALLBACK)(const char *pName, int IsDir, int Type, void *pUser);
void dir_list(const char *pPath, DIR_LIST_CALLBACK pfnCallback, int Type, void *pUser);
int dir_create(const char *pPath);
int dir_exists(const char *pPath);
int dir_current(char *pBuffer, int BufferSize);
int app_data_path(const char *pAppName, char *pBuffer, int BufferSize);

#endif
