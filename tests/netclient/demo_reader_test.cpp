// The demo reader on a demo the server recorded and on damaged copies of it:
// every damage is refused with its reason, never read past or wrapped around.
#include <engine/shared/demorec.h>
#include <engine/shared/network.h>
#include <netclient/demo_reader.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Reads the raw bytes through stream buffer iterators, which skip no whitespace. A file that
// cannot be opened gives an empty vector, which the caller's size check catches.
Bytes RecordedDemo()
{
	std::ifstream In(std::filesystem::path(QV_SOURCE_DIR) / "fuzz" / "corpus" / "demo_reader_fuzz" / "recorded.demo", std::ios::binary);
	return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

bool Read(const Bytes &Data, std::string *pError)
{
	CNetworkBase::Init();
	CDemoReader Reader(false, nullptr);
	Reader.SetData(Data.data(), Data.size());
	// Each call has a new reader, so no state passes from one damaged copy to the next.
	const bool Sound = Reader.Inspect();
	*pError = Reader.Error();
	return Sound;
}

} // namespace

TEST(DemoReader, ReadsTheRecordingAndRefusesDamage)
{
	const Bytes Demo = RecordedDemo();
	ASSERT_GT(Demo.size(), (size_t)DEMO_HEADER_SIZE);
	std::string Error;
	// The undamaged demo must pass first; otherwise the refusals below would prove nothing.
	ASSERT_TRUE(Read(Demo, &Error)) << Error;

	// the header and embedded map of the recording, then these chunks
	const unsigned char *pMapSize = Demo.data() + offsetof(CDemoHeader, m_aMapSize);
	// The size is stored with its highest byte first: 00 01 02 03 gives 66051.
	const size_t MapSize = ((size_t)pMapSize[0] << 24) | ((size_t)pMapSize[1] << 16) | ((size_t)pMapSize[2] << 8) | pMapSize[3];
	ASSERT_LE(DEMO_HEADER_SIZE + MapSize, Demo.size());
	const Bytes Head(Demo.begin(), Demo.begin() + DEMO_HEADER_SIZE + MapSize);
	struct CCase
	{
		const char *m_pName;
		Bytes m_Data;
		const char *m_pError;
	};
	// Keeps the intact header and map and replaces the recorded chunks, so a refusal must come
	// from Tail.
	auto With = [&](Bytes Tail) {
		Bytes Out = Head;
		Out.insert(Out.end(), Tail.begin(), Tail.end());
		return Out;
	};
	// A 0x80 marker is followed by a four-byte tick. 0x80000000 is one more than the largest int;
	// 0x7fffffff still fits, but the 0x81 step after it does not.
	const CCase aCases[] = {
		{"cut in a chunk", Bytes(Demo.begin(), Demo.end() - 5), "cut off"},
		{"cut in the header", Bytes(Demo.begin(), Demo.begin() + 100), "too short for a demo header"},
		{"tick past the int range", With({0x80, 0x80, 0x00, 0x00, 0x00}), "out of range"},
		{"tick step past the largest tick", With({0x80, 0x7f, 0xff, 0xff, 0xff, 0x81}), "runs past the largest tick"},
		{"tick marker cut off", With({0x80, 0x00, 0x01}), "a tick marker is cut off"},
		{"step before the first tick", With({0x81}), "before the first full tick"},
	};
	for(const CCase &Case : aCases)
	{
		EXPECT_FALSE(Read(Case.m_Data, &Error)) << Case.m_pName;
		EXPECT_NE(Error.find(Case.m_pError), std::string::npos) << Case.m_pName << ": " << Error;
	}
}
