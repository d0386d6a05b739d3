/*
 * Wraps the C library, POSIX calls and C++ threading primitives in plain functions, with files,
 * locks and semaphores passed around as opaque handles that are cast back inside. Log text is
 * formatted once and handed to the registered sinks, so a message logged before any sink exists
 * goes nowhere. Failed assertions log first and then trap. Tracked memory blocks hang in one list
 * with shared counters, which the dump and the statistics read. Tick readings pass through one
 * replaceable source and a shared last value that keeps them from running backwards.
 */
#include "system.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <semaphore>
#include <thread>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// ---- logging ------------------------------------------------------------------

static LOG_SINK s_apSinks[LOG_MAX_SINKS];
static int s_NumSinks = 0;
static FILE *s_pLogFile = nullptr;

bool log_add_sink(LOG_SINK pfnSink)
{
	// More sinks than the table holds are refused; the program registers three at most.
	if(s_NumSinks >= LOG_MAX_SINKS)
		return false;
	s_apSinks[s_NumSinks++] = pfnSink;
	return true;
}

// The prefix holds the Unix time in seconds as eight hex digits, then the channel. The sinks run
// on the calling thread in the order they were added, and each gets the line without a line break,
// so it has to add its own.
void log_msg(const char *pChannel, const char *pFmt, ...)
{
	char aLine[LOG_LINE_SIZE];
	int Len = snprintf(aLine, sizeof(aLine), "[%08x][%s]: ", (unsigned)time_unix(), pChannel);
	if(Len < 0)
		Len = 0;
	if(Len < (int)sizeof(aLine))
	{
		va_list Args;
		va_start(Args, pFmt);
		vsnprintf(aLine + Len, sizeof(aLine) - Len, pFmt, Args);
		va_end(Args);
	}
	aLine[sizeof(aLine) - 1] = 0;
	// One message is one line: a line break or other control byte in the
	// text (a console line, a name) would split it, in a journal into two
	// entries, and let outside text pose as a log line of its own.
	for(char *p = aLine + Len; *p; p++)
	{
		if((unsigned char)*p < 32 && *p != '\t')
			*p = ' ';
	}
	for(int i = 0; i < s_NumSinks; i++)
		s_apSinks[i](aLine);
}

static void log_sink_stdout(const char *pLine)
{
	fputs(pLine, stdout);
	fputs("\n", stdout);
	fflush(stdout);
}

// Linux has no debugger output channel; the line goes to standard error, which
// a debugger or a service manager shows apart from the regular log.
static void log_sink_debugger(const char *pLine)
{
	fputs(pLine, stderr);
	fputs("\n", stderr);
}

static void log_sink_file(const char *pLine)
{
	if(!s_pLogFile)
		return;
	fputs(pLine, s_pLogFile);
	fputs("\n", s_pLogFile);
	// Flushing after each line hands it to the system at once, so the last messages before a trap
	// or crash still reach the file.
	fflush(s_pLogFile);
}

void log_to_stdout() { log_add_sink(log_sink_stdout); }

void log_to_debugger()
{
	// Only when asked: by default the debugger line would double every stdout line.
	if(getenv("QV_DEBUGGER_LOG"))
		log_add_sink(log_sink_debugger);
}

void log_to_file(const char *pPath)
{
	// The new file is opened before the old one is closed, so a failed open leaves the current log
	// in place and the error message still reaches it. An existing file at the path is emptied.
	FILE *pFile = fopen(pPath, "wb");
	if(!pFile)
	{
		log_msg("dbg/logger", "failed to open '%s' for logging", pPath);
		return;
	}
	if(s_pLogFile)
		fclose(s_pLogFile);
	s_pLogFile = pFile;
	log_add_sink(log_sink_file);
}

void sys_break()
{
	// Ends the process abnormally through a signal and does not return.
	__builtin_trap();
}

void sys_assert_fail(const char *pFile, int Line, const char *pMsg)
{
	// Show the path from "src/" on, without its extension.
	char aFile[256];
	// For example "/work/src/base/system.cpp" becomes "src/base/system". A path with none of the
	// three directories is shown from its start.
	const char *pSrc = strstr(pFile, "src/");
	if(!pSrc)
		pSrc = strstr(pFile, "tests/");
	if(!pSrc)
		pSrc = strstr(pFile, "tools/");
	string_copy(aFile, pSrc ? pSrc : pFile, sizeof(aFile));
	char *pDot = strrchr(aFile, '.');
	// A dot followed by a slash belongs to a directory name, as in "src/v1.2/main", and must not
	// cut the path there.
	if(pDot && !strchr(pDot, '/'))
		*pDot = 0;
	log_msg("assert", "%s(%d): %s", aFile, Line, pMsg);
	sys_break();
}

// ---- memory -------------------------------------------------------------------

namespace {
// Sits directly in front of the bytes handed to the caller, with a guard word directly behind
// them. m_Size counts only the caller's bytes, because it is what locates the guard when the block
// is freed.
struct CMemHeader
{
	const char *m_pFile;
	int m_Line;
	int m_Size;
	CMemHeader *m_pPrev;
	CMemHeader *m_pNext;
};
} // namespace

static CMemHeader *s_pFirstBlock = nullptr;
static CMemStats s_MemStats = {0, 0, 0};

// Layout is header, Size user bytes, guard word. Alignment is not used: the address follows from
// malloc's alignment plus the header size. Returns null, with list and counters unchanged, when
// malloc fails.
void *mem_alloc_tracked(const char *pFile, int Line, unsigned Size, unsigned Alignment)
{
	(void)Alignment;
	CMemHeader *pHeader = static_cast<CMemHeader *>(malloc(sizeof(CMemHeader) + Size + sizeof(int)));
	if(!pHeader)
		return nullptr;
	pHeader->m_pFile = pFile;
	pHeader->m_Line = Line;
	pHeader->m_Size = (int)Size;
	pHeader->m_pPrev = nullptr;
	pHeader->m_pNext = s_pFirstBlock;
	if(s_pFirstBlock)
		s_pFirstBlock->m_pPrev = pHeader;
	s_pFirstBlock = pHeader;

	unsigned char *pUser = reinterpret_cast<unsigned char *>(pHeader + 1);
	const int Guard = MEM_GUARD_WORD;
	// The guard starts right after the last user byte, for example at offset 10 for a block of 10,
	// so it may be misaligned for an int and has to be written with memcpy.
	memcpy(pUser + Size, &Guard, sizeof(Guard));

	s_MemStats.m_AllocatedBytes += Size;
	s_MemStats.m_TotalAllocations++;
	s_MemStats.m_ActiveAllocations++;
	return pUser;
}

// Accepts null, otherwise only pointers from mem_alloc_tracked, since the header is found by
// stepping back from the address.
void mem_free_tracked(void *pBlock)
{
	if(!pBlock)
		return;
	CMemHeader *pHeader = static_cast<CMemHeader *>(pBlock) - 1;
	int Guard;
	memcpy(&Guard, static_cast<unsigned char *>(pBlock) + pHeader->m_Size, sizeof(Guard));
	// A changed guard means something wrote past the end of the block. This is only logged; the
	// block is still unlinked and freed.
	if(Guard != MEM_GUARD_WORD)
		log_msg("mem", "!! %p", pBlock);

	s_MemStats.m_AllocatedBytes -= pHeader->m_Size;
	s_MemStats.m_ActiveAllocations--;
	// A block without a predecessor is the list head, so the head pointer moves on instead.
	if(pHeader->m_pPrev)
		pHeader->m_pPrev->m_pNext = pHeader->m_pNext;
	else
		s_pFirstBlock = pHeader->m_pNext;
	if(pHeader->m_pNext)
		pHeader->m_pNext->m_pPrev = pHeader->m_pPrev;
	free(pHeader);
}

// Writes one line per live block, newest first, because allocation inserts at the head. The handle
// is closed at the end even when the caller passed it in, so it must not be used afterwards. A
// null handle selects "memory.txt" in the current directory.
void mem_dump_tracked(IOHANDLE File)
{
	if(!File)
		File = file_open("memory.txt", IOFLAG_WRITE);
	if(!File)
		return;
	char aLine[1024];
	for(CMemHeader *pHeader = s_pFirstBlock; pHeader; pHeader = pHeader->m_pNext)
	{
		string_format(aLine, sizeof(aLine), "%s(%d): %d\n", pHeader->m_pFile, pHeader->m_Line, pHeader->m_Size);
		file_write(File, aLine, (unsigned)strlen(aLine));
	}
	file_close(File);
}

const CMemStats *mem_stats() { return &s_MemStats; }

void mem_copy(void *pDest, const void *pSource, size_t Size)
{
	// memcpy must not get null pointers even for zero bytes; the test lets callers pass an empty
	// range with null. The move, zero and compare functions do the same.
	if(Size)
		memcpy(pDest, pSource, Size);
}
void mem_move(void *pDest, const void *pSource, size_t Size)
{
	if(Size)
		memmove(pDest, pSource, Size);
}
void mem_zero(void *pBlock, size_t Size)
{
	if(Size)
		memset(pBlock, 0, Size);
}
int mem_compare(const void *pA, const void *pB, size_t Size) { return Size ? memcmp(pA, pB, Size) : 0; }

// ---- chunk heap ---------------------------------------------------------------

CChunkHeap::CChunkHeap()
{
	m_pCurrent = nullptr;
	NewChunk();
}

CChunkHeap::~CChunkHeap() { Clear(); }

// Frees the whole chain and leaves m_pCurrent null. Allocate reads m_pCurrent without a test, so
// NewChunk has to run before the heap is used again, as Reset does.
void CChunkHeap::Clear()
{
	while(m_pCurrent)
	{
		CChunk *pNext = m_pCurrent->m_pNext;
		mem_free(m_pCurrent);
		m_pCurrent = pNext;
	}
}

// The chunk header and its memory are one allocation, so freeing the header frees both. m_pMemory
// is the next unused byte, and m_pNext leads to the older chunks, which are kept only so that
// Clear can free them.
void CChunkHeap::NewChunk()
{
	CChunk *pChunk = static_cast<CChunk *>(mem_alloc(sizeof(CChunk) + CHUNK_SIZE, 1));
	sys_assert(pChunk != nullptr, "out of memory");
	pChunk->m_pMemory = reinterpret_cast<char *>(pChunk + 1);
	pChunk->m_pEnd = pChunk->m_pMemory + CHUNK_SIZE;
	pChunk->m_pNext = m_pCurrent;
	m_pCurrent = pChunk;
}

void CChunkHeap::Reset()
{
	Clear();
	NewChunk();
}

// Hands out consecutive bytes with no padding: after requests of 3 and 8 bytes the second block
// starts at offset 3. Single blocks can't be freed; they stay valid until Reset or the destructor.
// A request larger than a chunk returns null.
void *CChunkHeap::Allocate(unsigned Size)
{
	if(Size > (unsigned)CHUNK_SIZE)
		return nullptr;
	// Comparing with the remaining space avoids moving a pointer past the chunk's end. A request
	// that doesn't fit abandons the rest of the current chunk; later requests don't return to it.
	if(Size > (unsigned)(m_pCurrent->m_pEnd - m_pCurrent->m_pMemory))
		NewChunk();
	char *pMem = m_pCurrent->m_pMemory;
	m_pCurrent->m_pMemory += Size;
	return pMem;
}

// ---- files --------------------------------------------------------------------

IOHANDLE file_open(const char *pPath, int Mode)
{
	if(Mode == IOFLAG_READ)
	{
		// Linux file names are case-sensitive by nature; the remaining refusals
		// keep directory-like paths from being opened.
		size_t Len = strlen(pPath);
		if(Len == 0 || pPath[Len - 1] == '\\' || pPath[Len - 1] == '/')
			return nullptr;
		struct stat Stat;
		// fopen can succeed on a directory in read mode and fail only at the first read, so
		// directories are refused here. stat follows links, so a link to a directory is refused
		// too.
		if(stat(pPath, &Stat) != 0 || S_ISDIR(Stat.st_mode))
			return nullptr;
		return reinterpret_cast<IOHANDLE>(fopen(pPath, "rb"));
	}
	if(Mode == IOFLAG_WRITE)
		return reinterpret_cast<IOHANDLE>(fopen(pPath, "wb"));
	return nullptr;
}

unsigned file_read(IOHANDLE File, void *pBuffer, unsigned Size)
{
	return (unsigned)fread(pBuffer, 1, Size, reinterpret_cast<FILE *>(File));
}

unsigned file_write(IOHANDLE File, const void *pBuffer, unsigned Size)
{
	return (unsigned)fwrite(pBuffer, 1, Size, reinterpret_cast<FILE *>(File));
}

unsigned file_skip(IOHANDLE File, unsigned Size)
{
	fseek(reinterpret_cast<FILE *>(File), Size, SEEK_CUR);
	return Size;
}

int file_seek(IOHANDLE File, long Offset, int Origin)
{
	int Whence;
	switch(Origin)
	{
	case IOSEEK_START: Whence = SEEK_SET; break;
	case IOSEEK_CUR: Whence = SEEK_CUR; break;
	case IOSEEK_END: Whence = SEEK_END; break;
	default: return -1;
	}
	return fseek(reinterpret_cast<FILE *>(File), Offset, Whence) == 0 ? 0 : -1;
}

long file_tell(IOHANDLE File) { return ftell(reinterpret_cast<FILE *>(File)); }

// Leaves the position at the start of the file, wherever it was before; file_read_all relies on
// this.
long file_length(IOHANDLE File)
{
	FILE *pFile = reinterpret_cast<FILE *>(File);
	fseek(pFile, 0, SEEK_END);
	long Length = ftell(pFile);
	fseek(pFile, 0, SEEK_SET);
	return Length;
}

// Reads from the start whatever the current position was. The caller owns the result and releases
// it with mem_free. A file larger than MaxSize or a short read gives null and leaves *pSize
// untouched.
unsigned char *file_read_all(IOHANDLE File, unsigned MaxSize, unsigned *pSize)
{
	const long Length = file_length(File);
	if(Length < 0 || (unsigned long)Length > MaxSize)
		return nullptr;
	unsigned char *pData = static_cast<unsigned char *>(mem_alloc((unsigned)Length + 1, 1));
	if(file_read(File, pData, (unsigned)Length) != (unsigned)Length)
	{
		mem_free(pData);
		return nullptr;
	}
	// The extra byte lets text files be used as C strings; it is not counted in *pSize. An empty
	// file therefore gives a one-byte block and size 0, not null.
	pData[Length] = 0;
	*pSize = (unsigned)Length;
	return pData;
}

unsigned char *file_read_path(const char *pPath, unsigned MaxSize, unsigned *pSize)
{
	IOHANDLE File = file_open(pPath, IOFLAG_READ);
	if(!File)
		return nullptr;
	unsigned char *pData = file_read_all(File, MaxSize, pSize);
	file_close(File);
	return pData;
}

int file_flush(IOHANDLE File) { return fflush(reinterpret_cast<FILE *>(File)); }

int file_close(IOHANDLE File)
{
	fclose(reinterpret_cast<FILE *>(File));
	return 1;
}

int file_remove(const char *pPath) { return remove(pPath) == 0 ? 0 : 1; }
int file_rename(const char *pOldPath, const char *pNewPath) { return rename(pOldPath, pNewPath) == 0 ? 0 : 1; }

// ---- clocks -------------------------------------------------------------------

static int64_t (*s_pfnTimeSource)() = nullptr;
static std::atomic<int64_t> s_LastTicks{0};

static int64_t time_read_counter()
{
	// A replacement source has to count in nanoseconds too, because time_ticks_per_second reports
	// a fixed 1000000000.
	if(s_pfnTimeSource)
		return s_pfnTimeSource();
	struct timespec Now;
	clock_gettime(CLOCK_MONOTONIC, &Now);
	return (int64_t)Now.tv_sec * 1000000000LL + Now.tv_nsec;
}

// Never returns less than an earlier call did, across threads as well. If a source is installed
// that runs behind the last value, the result stands still until the source catches up.
int64_t time_ticks()
{
	int64_t Now = time_read_counter();
	int64_t Last = s_LastTicks.load();
	// A failed exchange reloads Last, so the comparison is repeated with the newer value. Example:
	// one thread reads 100, another reads 105 and stores it first; the first then sees 105 and
	// returns 105 instead of stepping back.
	while(true)
	{
		if(Now < Last)
			return Last;
		if(s_LastTicks.compare_exchange_weak(Last, Now))
			return Now;
	}
}

int64_t time_ticks_per_second() { return 1000000000LL; }

// Passing null goes back to the system's monotonic clock.
void time_set_source(int64_t (*pfnSource)()) { s_pfnTimeSource = pfnSource; }

bool time_source_is_system() { return s_pfnTimeSource == nullptr; }

int64_t time_unix() { return (int64_t)time(nullptr); }

void time_stamp_text(char *pBuffer, int BufferSize) { time_stamp_text_from(pBuffer, BufferSize, time_unix()); }

void time_stamp_text_from(char *pBuffer, int BufferSize, int64_t UnixTime)
{
	string_format(pBuffer, BufferSize, "[%lu]", (unsigned long)UnixTime);
}

// ---- threads and locks --------------------------------------------------------

THREAD thread_start(void (*pfnThread)(void *), void *pUser)
{
	std::thread *pThread = new std::thread(pfnThread, pUser);
	// The program never joins its threads.
	pThread->detach();
	return reinterpret_cast<THREAD>(pThread);
}

void thread_sleep(int Milliseconds)
{
	if(Milliseconds > 0)
		usleep((useconds_t)Milliseconds * 1000);
}

// The mutex is built inside a block from mem_alloc, so lock_destroy has to run the destructor by
// hand and then use mem_free; a plain delete would not match.
LOCK lock_create()
{
	void *pMem = mem_alloc(sizeof(std::mutex), alignof(std::mutex));
	sys_assert(pMem != nullptr, "out of memory");
	return reinterpret_cast<LOCK>(new(pMem) std::mutex());
}

void lock_destroy(LOCK Lock)
{
	if(!Lock)
		return;
	std::mutex *pMutex = reinterpret_cast<std::mutex *>(Lock);
	pMutex->~mutex();
	mem_free(pMutex);
}

// The mutex is not recursive: a thread must not acquire a lock it already holds, and the thread
// that acquired it has to release it.
void lock_acquire(LOCK Lock) { reinterpret_cast<std::mutex *>(Lock)->lock(); }
void lock_release(LOCK Lock) { reinterpret_cast<std::mutex *>(Lock)->unlock(); }

namespace {
using CSemaphore = std::counting_semaphore<>;
}

SEMAPHORE semaphore_create()
{
	void *pMem = mem_alloc(sizeof(CSemaphore), alignof(CSemaphore));
	sys_assert(pMem != nullptr, "out of memory");
	// The count starts at zero, so the first wait blocks until a signal arrives. Signals sent
	// before a wait are counted and not lost.
	return reinterpret_cast<SEMAPHORE>(new(pMem) CSemaphore(0));
}

void semaphore_destroy(SEMAPHORE Sem)
{
	if(!Sem)
		return;
	CSemaphore *pSem = reinterpret_cast<CSemaphore *>(Sem);
	pSem->~CSemaphore();
	mem_free(pSem);
}

void semaphore_wait(SEMAPHORE Sem) { reinterpret_cast<CSemaphore *>(Sem)->acquire(); }
void semaphore_signal(SEMAPHORE Sem) { reinterpret_cast<CSemaphore *>(Sem)->release(); }

// ---- strings ------------------------------------------------------------------

void string_copy(char *pDst, const char *pSrc, int DstSize)
{
	if(DstSize <= 0)
		return;
	int i = 0;
	for(; i < DstSize - 1 && pSrc[i]; i++)
		pDst[i] = pSrc[i];
	pDst[i] = 0;
}

// DstSize is the size of the whole buffer, not the space left. Appending "xyz" to "abcde" in 8
// bytes leaves 3 for the copy and gives "abcdexy".
void string_append(char *pDst, const char *pSrc, int DstSize)
{
	if(DstSize <= 0)
		return;
	int Len = 0;
	while(Len < DstSize && pDst[Len])
		Len++;
	// No terminator was found inside the buffer, so it is closed at its last byte and nothing is
	// appended.
	if(Len >= DstSize)
	{
		pDst[DstSize - 1] = 0;
		return;
	}
	string_copy(pDst + Len, pSrc, DstSize - Len);
}

void string_format(char *pBuffer, int BufferSize, const char *pFmt, ...)
{
	if(BufferSize <= 0)
		return;
	va_list Args;
	va_start(Args, pFmt);
	vsnprintf(pBuffer, BufferSize, pFmt, Args);
	va_end(Args);
	pBuffer[BufferSize - 1] = 0;
}

int string_length(const char *pStr) { return (int)strlen(pStr); }
int string_compare(const char *pA, const char *pB) { return strcmp(pA, pB); }
int string_compare_nocase(const char *pA, const char *pB) { return strcasecmp(pA, pB); }
// A negative count would turn into a huge unsigned one in strncmp; zero or less compares as equal
// instead.
int string_compare_n(const char *pA, const char *pB, int Num) { return Num <= 0 ? 0 : strncmp(pA, pB, Num); }
int string_compare_nocase_n(const char *pA, const char *pB, int Num) { return Num <= 0 ? 0 : strncasecmp(pA, pB, Num); }

const char *string_find(const char *pHaystack, const char *pNeedle) { return strstr(pHaystack, pNeedle); }

const char *string_find_nocase(const char *pHaystack, const char *pNeedle)
{
	for(; *pHaystack; pHaystack++)
	{
		const char *a = pHaystack;
		const char *b = pNeedle;
		while(*a && *b && tolower((unsigned char)*a) == tolower((unsigned char)*b))
		{
			a++;
			b++;
		}
		// Reaching the needle's end means all of it matched. An empty needle matches at once at
		// the start.
		if(!*b)
			return pHaystack;
	}
	// Reached at the end of the haystack, where only an empty needle still matches, so an empty
	// haystack behaves as it does in strstr.
	return *pNeedle ? nullptr : pHaystack;
}

void string_sanitize_strong(char *pStr)
{
	for(unsigned char *p = reinterpret_cast<unsigned char *>(pStr); *p; p++)
	{
		*p &= 0x7f;
		// The top bit is cleared before this test, so a byte 0x80 becomes 0 and then a space; left
		// as 0 it would end the string early.
		if(*p < 32)
			*p = ' ';
	}
}

void string_sanitize_cc(char *pStr)
{
	// Going through unsigned char matters: as negative values, bytes from 128 up would also be
	// below 32 and UTF-8 text would be blanked.
	for(unsigned char *p = reinterpret_cast<unsigned char *>(pStr); *p; p++)
		if(*p < 32)
			*p = ' ';
}

void string_sanitize(char *pStr)
{
	for(unsigned char *p = reinterpret_cast<unsigned char *>(pStr); *p; p++)
		if(*p < 32 && *p != '\r' && *p != '\n' && *p != '\t')
			*p = ' ';
}

static bool is_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

const char *string_skip_whitespace(const char *pStr)
{
	while(is_whitespace(*pStr))
		pStr++;
	return pStr;
}
char *string_skip_whitespace(char *pStr) { return const_cast<char *>(string_skip_whitespace(static_cast<const char *>(pStr))); }

// Stops at the terminator as well. A '\r' counts as part of the word here, although
// string_skip_whitespace skips it.
const char *string_skip_to_whitespace(const char *pStr)
{
	while(*pStr && *pStr != ' ' && *pStr != '\t' && *pStr != '\n')
		pStr++;
	return pStr;
}
char *string_skip_to_whitespace(char *pStr) { return const_cast<char *>(string_skip_to_whitespace(static_cast<const char *>(pStr))); }

int string_to_int(const char *pStr) { return atoi(pStr); }
float string_to_float(const char *pStr) { return (float)atof(pStr); }

// Multiplies by 33 and adds each byte, wrapping at 32 bits: "a" gives 5381 * 33 + 97 = 177670.
// Bytes are added as signed values, so 0xC3 adds -61; the explicit cast keeps the result equal on
// platforms where plain char is unsigned.
uint32_t string_hash(const char *pStr)
{
	uint32_t Hash = 5381;
	for(; *pStr; pStr++)
		Hash = Hash * 33 + (uint32_t)(int32_t)(signed char)*pStr;
	return Hash;
}

// ---- UTF-8 --------------------------------------------------------------------

int utf8_write_char(char *pBuffer, int Codepoint)
{
	unsigned char *p = reinterpret_cast<unsigned char *>(pBuffer);
	if(Codepoint < 0)
		return 0;
	if(Codepoint < 0x80)
	{
		p[0] = (unsigned char)Codepoint;
		return 1;
	}
	if(Codepoint < 0x800)
	{
		p[0] = 0xC0 | (Codepoint >> 6);
		p[1] = 0x80 | (Codepoint & 0x3F);
		return 2;
	}
	if(Codepoint <= 0xFFFF)
	{
		p[0] = 0xE0 | (Codepoint >> 12);
		p[1] = 0x80 | ((Codepoint >> 6) & 0x3F);
		p[2] = 0x80 | (Codepoint & 0x3F);
		return 3;
	}
	if(Codepoint <= 0x10FFFF)
	{
		p[0] = 0xF0 | (Codepoint >> 18);
		p[1] = 0x80 | ((Codepoint >> 12) & 0x3F);
		p[2] = 0x80 | ((Codepoint >> 6) & 0x3F);
		p[3] = 0x80 | (Codepoint & 0x3F);
		return 4;
	}
	return 0;
}

// Checks the structure: each lead byte must be followed by the number of continuation bytes it
// announces. A stray continuation byte matches no lead pattern and fails.
int utf8_check(const char *pStr)
{
	const unsigned char *p = reinterpret_cast<const unsigned char *>(pStr);
	while(*p)
	{
		int Follow;
		if(*p < 0x80)
			Follow = 0;
		else if((*p & 0xE0) == 0xC0)
			Follow = 1;
		else if((*p & 0xF0) == 0xE0)
			Follow = 2;
		else if((*p & 0xF8) == 0xF0)
			Follow = 3;
		else
			return 0;
		p++;
		// The terminator is not a continuation byte, so a sequence cut off by the end of the
		// string fails here before anything behind it is read.
		for(int i = 0; i < Follow; i++, p++)
			if((*p & 0xC0) != 0x80)
				return 0;
	}
	return 1;
}

// ---- directories --------------------------------------------------------------

void dir_list(const char *pPath, DIR_LIST_CALLBACK pfnCallback, int Type, void *pUser)
{
	DIR *pDir = opendir(pPath);
	if(!pDir)
		return;
	char aFull[1024];
	while(struct dirent *pEntry = readdir(pDir))
	{
		int IsDir;
		// Some file systems don't report a type, and a link reports itself and not its target, so
		// both cases ask stat through dir_exists.
		if(pEntry->d_type == DT_UNKNOWN || pEntry->d_type == DT_LNK)
		{
			string_format(aFull, sizeof(aFull), "%s/%s", pPath, pEntry->d_name);
			IsDir = dir_exists(aFull);
		}
		else
			IsDir = pEntry->d_type == DT_DIR;
		if(pfnCallback(pEntry->d_name, IsDir, Type, pUser))
			break;
	}
	closedir(pDir);
}

int dir_create(const char *pPath)
{
	// An existing directory counts as success, but EEXIST also comes up for a plain file of that
	// name, hence the second test. Missing parent directories are not created.
	if(mkdir(pPath, 0755) == 0 || (errno == EEXIST && dir_exists(pPath)))
		return 0;
	return -1;
}

int dir_exists(const char *pPath)
{
	struct stat Stat;
	return pPath[0] && stat(pPath, &Stat) == 0 && S_ISDIR(Stat.st_mode) ? 1 : 0;
}

int dir_current(char *pBuffer, int BufferSize)
{
	if(!getcwd(pBuffer, BufferSize))
	{
		if(BufferSize > 0)
			pBuffer[0] = 0;
		return -1;
	}
	return 0;
}

// The per-user data directory follows the XDG convention: $XDG_DATA_HOME, else
// $HOME/.local/share, with the application name appended.
int app_data_path(const char *pAppName, char *pBuffer, int BufferSize)
{
	const char *pXdg = getenv("XDG_DATA_HOME");
	if(pXdg && pXdg[0] == '/')
	{
		string_format(pBuffer, BufferSize, "%s/%s", pXdg, pAppName);
		return 0;
	}
	const char *pHome = getenv("HOME");
	if(!pHome || !pHome[0])
		return -1;
	string_format(pBuffer, BufferSize, "%s/.local/share/%s", pHome, pAppName);
	return 0;
}
