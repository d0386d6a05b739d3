// A small strict JSON reader for tests (RFC 8259): objects, arrays, strings
// with every escape, numbers, true, false, null; the whole text must be one
// value and valid UTF-8. Good enough to check documents the server writes.
#ifndef TESTS_SUPPORT_JSON_VALUE_H
#define TESTS_SUPPORT_JSON_VALUE_H

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Reads a JSON text in one pass by recursive descent and keeps the result as a tree of values.
// Parse checks the encoding of the whole text, then ParseValue picks a reader by the first
// character and calls itself for the members and items of containers. The helpers share one
// position, passed by pointer, and move it past what they consume. Malformed input ends the parse
// at once, and the output may then be partly filled. m_Kind tells which value field holds the
// data; the others keep their defaults.
struct CJsonValue
{
	enum EKind
	{
		NUL,
		BOOL,
		NUMBER,
		STRING,
		ARRAY,
		OBJECT,
	};
	EKind m_Kind = NUL;
	bool m_Bool = false;
	double m_Number = 0;
	std::string m_String;
	std::vector<CJsonValue> m_vArray;
	std::map<std::string, CJsonValue> m_Object;

	bool Has(const std::string &Key) const { return m_Kind == OBJECT && m_Object.count(Key); }
	// Throws std::out_of_range for a missing key, and also for a value that is not an object,
	// since its m_Object is empty. Ask Has first when the key may be absent.
	const CJsonValue &operator[](const std::string &Key) const { return m_Object.at(Key); }

	// False for anything that is not exactly one JSON value (blanks around it allowed).
	static bool Parse(const std::string &Text, CJsonValue *pOut)
	{
		size_t Pos = 0;
		*pOut = CJsonValue();
		// The encoding check comes first because ParseString copies bytes from 0x80 up without
		// looking at them.
		if(!ValidUtf8(Text) || !ParseValue(Text, &Pos, pOut, 0))
			return false;
		SkipBlanks(Text, &Pos);
		// Text left over after the value is an error: "01" is read as the number 0 and stops at
		// the 1, so it fails here.
		return Pos == Text.size();
	}

	// Takes the length from the lead byte and rebuilds the code point to refuse overlong forms,
	// surrogates and values above 0x10ffff. The bytes C0 80 decode to 0, below the two-byte
	// minimum of 0x80, and fail.
	static bool ValidUtf8(const std::string &Text)
	{
		const unsigned char *p = (const unsigned char *)Text.data();
		const unsigned char *pEnd = p + Text.size();
		while(p < pEnd)
		{
			int Len;
			unsigned Min;
			if(*p < 0x80)
				Len = 1, Min = 0;
			else if((*p & 0xe0) == 0xc0)
				Len = 2, Min = 0x80;
			else if((*p & 0xf0) == 0xe0)
				Len = 3, Min = 0x800;
			else if((*p & 0xf8) == 0xf0)
				Len = 4, Min = 0x10000;
			else
				return false;
			// Must come before the loop, which would otherwise read past the end when the last
			// sequence is cut short.
			if(pEnd - p < Len)
				return false;
			// The shifted mask keeps the payload bits of the lead byte: 0x1f for two bytes, 0x0f
			// for three, 0x07 for four.
			unsigned Code = Len == 1 ? *p : (*p & (0x7f >> Len));
			for(int i = 1; i < Len; i++)
			{
				if((p[i] & 0xc0) != 0x80)
					return false;
				Code = (Code << 6) | (p[i] & 0x3f);
			}
			if(Code < Min || Code > 0x10ffff || (Code >= 0xd800 && Code <= 0xdfff))
				return false;
			p += Len;
		}
		return true;
	}

private:
	enum
	{
		// Bounds the recursion of ParseValue. The outermost value has depth 0, so 65 nested arrays
		// pass and 66 fail.
		MAX_DEPTH = 64,
	};

	static void SkipBlanks(const std::string &Text, size_t *pPos)
	{
		while(*pPos < Text.size() && (Text[*pPos] == ' ' || Text[*pPos] == '\t' || Text[*pPos] == '\n' || Text[*pPos] == '\r'))
			(*pPos)++;
	}
	// Moves the position only on a match, so a caller can try several words at the same place.
	static bool Literal(const std::string &Text, size_t *pPos, const char *pWord)
	{
		const std::string Word = pWord;
		if(Text.compare(*pPos, Word.size(), Word) != 0)
			return false;
		*pPos += Word.size();
		return true;
	}
	static void PutUtf8(std::string *pOut, unsigned Code)
	{
		if(Code < 0x80)
			*pOut += (char)Code;
		else if(Code < 0x800)
			*pOut += (char)(0xc0 | (Code >> 6)), *pOut += (char)(0x80 | (Code & 0x3f));
		else if(Code < 0x10000)
			*pOut += (char)(0xe0 | (Code >> 12)), *pOut += (char)(0x80 | ((Code >> 6) & 0x3f)), *pOut += (char)(0x80 | (Code & 0x3f));
		else
			*pOut += (char)(0xf0 | (Code >> 18)), *pOut += (char)(0x80 | ((Code >> 12) & 0x3f)), *pOut += (char)(0x80 | ((Code >> 6) & 0x3f)), *pOut += (char)(0x80 | (Code & 0x3f));
	}
	static bool Hex4(const std::string &Text, size_t *pPos, unsigned *pCode)
	{
		if(*pPos + 4 > Text.size())
			return false;
		*pCode = 0;
		for(int i = 0; i < 4; i++)
		{
			const char c = Text[(*pPos)++];
			*pCode <<= 4;
			if(c >= '0' && c <= '9')
				*pCode |= c - '0';
			else if(c >= 'a' && c <= 'f')
				*pCode |= c - 'a' + 10;
			else if(c >= 'A' && c <= 'F')
				*pCode |= c - 'A' + 10;
			else
				return false;
		}
		return true;
	}
	static bool ParseString(const std::string &Text, size_t *pPos, std::string *pOut)
	{
		if(*pPos >= Text.size() || Text[*pPos] != '"')
			return false;
		(*pPos)++;
		while(*pPos < Text.size())
		{
			const unsigned char c = Text[(*pPos)++];
			if(c == '"')
				return true;
			if(c < 0x20)
				return false;
			if(c != '\\')
			{
				*pOut += (char)c;
				continue;
			}
			if(*pPos >= Text.size())
				return false;
			const char e = Text[(*pPos)++];
			// The two strings run in parallel: 'n' has index 5 in the first, and index 5 of the
			// second is the line feed.
			static const std::string s_Simple = "\"\\/bfnrt", s_Meaning = "\"\\/\b\f\n\r\t";
			const size_t Simple = s_Simple.find(e);
			if(Simple != std::string::npos)
			{
				*pOut += s_Meaning[Simple];
				continue;
			}
			if(e != 'u')
				return false;
			unsigned Code;
			if(!Hex4(Text, pPos, &Code))
				return false;
			if(Code >= 0xd800 && Code <= 0xdbff)
			{
				unsigned Low;
				if(!Literal(Text, pPos, "\\u") || !Hex4(Text, pPos, &Low) || Low < 0xdc00 || Low > 0xdfff)
					return false;
				Code = 0x10000 + ((Code - 0xd800) << 10) + (Low - 0xdc00);
			}
			else if(Code >= 0xdc00 && Code <= 0xdfff)
				return false;
			PutUtf8(pOut, Code);
		}
		return false;
	}
	static bool ParseNumber(const std::string &Text, size_t *pPos, double *pOut)
	{
		const size_t Start = *pPos;
		size_t i = Start;
		if(i < Text.size() && Text[i] == '-')
			i++;
		if(i >= Text.size() || !isdigit((unsigned char)Text[i]))
			return false;
		if(Text[i] == '0')
			i++;
		else
			while(i < Text.size() && isdigit((unsigned char)Text[i]))
				i++;
		if(i < Text.size() && Text[i] == '.')
		{
			i++;
			if(i >= Text.size() || !isdigit((unsigned char)Text[i]))
				return false;
			while(i < Text.size() && isdigit((unsigned char)Text[i]))
				i++;
		}
		if(i < Text.size() && (Text[i] == 'e' || Text[i] == 'E'))
		{
			i++;
			if(i < Text.size() && (Text[i] == '+' || Text[i] == '-'))
				i++;
			if(i >= Text.size() || !isdigit((unsigned char)Text[i]))
				return false;
			while(i < Text.size() && isdigit((unsigned char)Text[i]))
				i++;
		}
		*pOut = std::strtod(Text.substr(Start, i - Start).c_str(), nullptr);
		*pPos = i;
		return true;
	}
	static bool ParseValue(const std::string &Text, size_t *pPos, CJsonValue *pOut, int Depth)
	{
		if(Depth > MAX_DEPTH)
			return false;
		SkipBlanks(Text, pPos);
		if(*pPos >= Text.size())
			return false;
		const char c = Text[*pPos];
		if(c == '{' || c == '[')
		{
			const bool Object = c == '{';
			pOut->m_Kind = Object ? OBJECT : ARRAY;
			(*pPos)++;
			SkipBlanks(Text, pPos);
			if(*pPos < Text.size() && Text[*pPos] == (Object ? '}' : ']'))
			{
				(*pPos)++;
				return true;
			}
			while(true)
			{
				std::string Key;
				if(Object)
				{
					SkipBlanks(Text, pPos);
					// A repeated key is refused rather than letting the later value replace the
					// earlier one.
					if(!ParseString(Text, pPos, &Key) || pOut->m_Object.count(Key))
						return false;
					SkipBlanks(Text, pPos);
					if(!Literal(Text, pPos, ":"))
						return false;
				}
				CJsonValue Item;
				if(!ParseValue(Text, pPos, &Item, Depth + 1))
					return false;
				if(Object)
					pOut->m_Object[Key] = std::move(Item);
				else
					pOut->m_vArray.push_back(std::move(Item));
				SkipBlanks(Text, pPos);
				// A comma demands another item: in "[1,]" the next ParseValue meets the bracket
				// and fails.
				if(Literal(Text, pPos, ","))
					continue;
				return Literal(Text, pPos, Object ? "}" : "]");
			}
		}
		if(c == '"')
		{
			pOut->m_Kind = STRING;
			return ParseString(Text, pPos, &pOut->m_String);
		}
		if(Literal(Text, pPos, "true") || Literal(Text, pPos, "false"))
		{
			pOut->m_Kind = BOOL;
			// The position is already past the word, so its last two letters decide: "ue" for
			// true, "se" for false.
			pOut->m_Bool = Text[*pPos - 1] == 'e' && Text[*pPos - 2] == 'u';
			return true;
		}
		if(Literal(Text, pPos, "null"))
		{
			pOut->m_Kind = NUL;
			return true;
		}
		pOut->m_Kind = NUMBER;
		return ParseNumber(Text, pPos, &pOut->m_Number);
	}
};

#endif
