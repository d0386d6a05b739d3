// A strict reader of the Prometheus text exposition format (version 0.0.4)
// for tests: every line is a HELP, a TYPE or a sample; every family has its
// HELP and TYPE before its samples and appears once; names and label values
// follow the format's grammar; counters end in _total; histogram buckets are
// cumulative, ordered, end with le="+Inf" and agree with _count. Parse()
// fills Error() with the first violation.
#ifndef TESTS_SUPPORT_PROMETHEUS_TEXT_H
#define TESTS_SUPPORT_PROMETHEUS_TEXT_H

#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Parses an exposition text line by line into families and then checks each family as a whole. In
// Parse, a HELP line opens a family, the TYPE line completes its header, and the samples that
// follow must belong to it until the next HELP. ParseSample splits one sample line into name,
// labels and value; CheckHistogram runs only after the last line, when all buckets are known. The
// first violation stops the work, leaves its reason in m_Error and keeps the families read so far,
// so the accessors describe a complete document only after Parse returned true.
class CPrometheusText
{
public:
	struct CSample
	{
		std::string m_Name;
		std::map<std::string, std::string> m_Labels;
		double m_Value;
	};
	struct CFamily
	{
		std::string m_Help;
		std::string m_Type;
		std::vector<CSample> m_vSamples;
	};

	bool Parse(const std::string &Text)
	{
		m_Families.clear();
		m_Error.clear();
		// std::getline would accept a last line without its line feed, so a text cut off in the
		// middle has to be caught here.
		if(Text.empty() || Text.back() != '\n')
			return Fail(0, "the text must end with a line feed");
		std::istringstream Lines(Text);
		std::string Line;
		std::string Current; // family of the samples that may follow
		std::set<std::string> Done;
		for(int LineNo = 1; std::getline(Lines, Line); LineNo++)
		{
			if(Line.rfind("# HELP ", 0) == 0)
			{
				std::string Name, Help;
				// Passing Help as both input and output works because UnescapeHelp builds its
				// result in a local string and assigns it last.
				if(!SplitNameRest(Line.substr(7), &Name, &Help) || !UnescapeHelp(Help, &Help))
					return Fail(LineNo, "bad HELP line");
				if(Done.count(Name) || m_Families.count(Name))
					return Fail(LineNo, "family " + Name + " appears twice");
				if(!Current.empty())
					Done.insert(Current);
				Current = Name;
				m_Families[Name].m_Help = Help;
				continue;
			}
			if(Line.rfind("# TYPE ", 0) == 0)
			{
				std::string Name, Type;
				// The name is compared before m_Families is indexed, so a TYPE for another name
				// does not create an empty family. A second TYPE for the same family fails because
				// m_Type is already set.
				if(!SplitNameRest(Line.substr(7), &Name, &Type) || Name != Current || !m_Families[Name].m_Type.empty())
					return Fail(LineNo, "TYPE without its HELP just before");
				static const std::set<std::string> s_Types = {"counter", "gauge", "histogram", "summary", "untyped"};
				if(!s_Types.count(Type))
					return Fail(LineNo, "unknown type " + Type);
				if(Type == "counter" && !EndsWith(Name, "_total"))
					return Fail(LineNo, "counter " + Name + " does not end in _total");
				m_Families[Name].m_Type = Type;
				continue;
			}
			if(Line.empty() || Line[0] == '#')
				return Fail(LineNo, "stray line");
			CSample Sample;
			if(!ParseSample(Line, &Sample))
				return Fail(LineNo, "bad sample: " + m_Error);
			if(Current.empty() || m_Families[Current].m_Type.empty())
				return Fail(LineNo, "sample without HELP and TYPE");
			CFamily &Family = m_Families[Current];
			// A histogram h owns h_bucket, h_sum and h_count. The bare name h passes here for
			// every type, and CheckHistogram refuses it later for histograms.
			const bool Own = Sample.m_Name == Current ||
					 (Family.m_Type == "histogram" && (Sample.m_Name == Current + "_bucket" || Sample.m_Name == Current + "_sum" || Sample.m_Name == Current + "_count"));
			if(!Own)
				return Fail(LineNo, "sample " + Sample.m_Name + " outside its family " + Current);
			Family.m_vSamples.push_back(Sample);
		}
		for(const auto &[Name, Family] : m_Families)
		{
			// Only the end of the text shows that a family stayed empty, so there is no line
			// number to report.
			if(Family.m_vSamples.empty())
				return Fail(0, "family " + Name + " has no sample");
			if(Family.m_Type == "histogram" && !CheckHistogram(Name, Family))
				return false;
		}
		return true;
	}

	const std::string &Error() const { return m_Error; }
	const std::map<std::string, CFamily> &Families() const { return m_Families; }
	bool Has(const std::string &Family) const { return m_Families.count(Family) > 0; }
	// Throws std::out_of_range for an unknown family, as Samples does; Has tells beforehand.
	const std::string &Type(const std::string &Family) const { return m_Families.at(Family).m_Type; }

	// The value of the sample with this name and exactly these labels; NaN when there is none.
	double Value(const std::string &Name, const std::map<std::string, std::string> &Labels = {}) const
	{
		// Searches all families because a sample's name can differ from its family's: h_count is
		// stored under h. NaN is also the result when the sample itself holds NaN.
		for(const auto &[FamilyName, Family] : m_Families)
			for(const CSample &Sample : Family.m_vSamples)
				if(Sample.m_Name == Name && Sample.m_Labels == Labels)
					return Sample.m_Value;
		return NAN;
	}
	// The samples of a family, for label checks.
	const std::vector<CSample> &Samples(const std::string &Family) const { return m_Families.at(Family).m_vSamples; }

private:
	std::map<std::string, CFamily> m_Families;
	std::string m_Error;

	bool Fail(int LineNo, const std::string &What)
	{
		// Line number 0 means that the message belongs to no single line, or that the caller adds
		// the number.
		m_Error = (LineNo ? "line " + std::to_string(LineNo) + ": " : std::string()) + What;
		return false;
	}
	static bool EndsWith(const std::string &Text, const std::string &End)
	{
		return Text.size() >= End.size() && Text.compare(Text.size() - End.size(), End.size(), End) == 0;
	}
	// Colon is true for metric names and false for label names, which may not contain one.
	static bool IsNameStart(char c, bool Colon) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (Colon && c == ':'); }
	static bool IsNameChar(char c, bool Colon) { return IsNameStart(c, Colon) || (c >= '0' && c <= '9'); }
	static bool ValidName(const std::string &Name, bool Colon)
	{
		if(Name.empty() || !IsNameStart(Name[0], Colon))
			return false;
		for(char c : Name)
			if(!IsNameChar(c, Colon))
				return false;
		return true;
	}
	static bool SplitNameRest(const std::string &Text, std::string *pName, std::string *pRest)
	{
		const size_t Space = Text.find(' ');
		if(Space == std::string::npos)
			return false;
		*pName = Text.substr(0, Space);
		*pRest = Text.substr(Space + 1);
		// The rest may hold further spaces, as help texts do, but it must not be empty.
		return ValidName(*pName, true) && !pRest->empty();
	}
	static bool UnescapeHelp(const std::string &In, std::string *pOut)
	{
		std::string Out;
		for(size_t i = 0; i < In.size(); i++)
		{
			if(In[i] != '\\')
			{
				Out += In[i];
				continue;
			}
			// Steps to the character after the backslash; a backslash at the very end has none and
			// is an error.
			if(++i == In.size())
				return false;
			if(In[i] == '\\')
				Out += '\\';
			else if(In[i] == 'n')
				Out += '\n';
			else
				return false;
		}
		*pOut = Out;
		return true;
	}
	static bool ParseValue(const std::string &Text, double *pValue)
	{
		if(Text == "+Inf")
			*pValue = INFINITY;
		else if(Text == "-Inf")
			*pValue = -INFINITY;
		else if(Text == "NaN")
			*pValue = NAN;
		else
		{
			if(Text.empty())
				return false;
			char *pEnd = nullptr;
			*pValue = std::strtod(Text.c_str(), &pEnd);
			// The whole text must be consumed, so "1.5x" fails. Infinities and NaN are refused
			// here because only the three spellings above may produce them; this also stops
			// "1e999", which overflows to infinity.
			if(*pEnd || std::isinf(*pValue) || std::isnan(*pValue))
				return false;
		}
		return true;
	}
	bool ParseSample(const std::string &Line, CSample *pSample)
	{
		size_t i = 0;
		while(i < Line.size() && IsNameChar(Line[i], true))
			i++;
		pSample->m_Name = Line.substr(0, i);
		if(!ValidName(pSample->m_Name, true))
			return Fail(0, "metric name");
		if(i < Line.size() && Line[i] == '{')
		{
			i++;
			while(true)
			{
				// Checked at the top of each round, so both an empty "{}" and a comma before the
				// closing brace are accepted.
				if(i < Line.size() && Line[i] == '}')
				{
					i++;
					break;
				}
				const size_t Start = i;
				while(i < Line.size() && IsNameChar(Line[i], false))
					i++;
				const std::string Label = Line.substr(Start, i - Start);
				// The length is tested before the two characters are read, and an empty label name
				// fails in ValidName.
				if(!ValidName(Label, false) || i + 1 >= Line.size() || Line[i] != '=' || Line[i + 1] != '"')
					return Fail(0, "label name");
				i += 2;
				std::string Value;
				while(true)
				{
					if(i >= Line.size())
						return Fail(0, "label value not closed");
					// Quotes are handled before escapes, and an escaped quote is consumed together
					// with its backslash below, so it does not end the value.
					const char c = Line[i++];
					if(c == '"')
						break;
					if(c != '\\')
					{
						Value += c;
						continue;
					}
					if(i >= Line.size())
						return Fail(0, "escape at the end");
					const char e = Line[i++];
					if(e == '\\' || e == '"')
						Value += e;
					else if(e == 'n')
						Value += '\n';
					else
						return Fail(0, "unknown escape");
				}
				if(pSample->m_Labels.count(Label))
					return Fail(0, "label twice");
				pSample->m_Labels[Label] = Value;
				if(i < Line.size() && Line[i] == ',')
					i++;
				else if(i >= Line.size() || Line[i] != '}')
					return Fail(0, "labels not closed");
			}
		}
		if(i >= Line.size() || Line[i] != ' ')
			return Fail(0, "no value");
		const std::string Rest = Line.substr(i + 1);
		const size_t Space = Rest.find(' ');
		// Without a second space, Space is npos and substr takes the whole rest as the value.
		if(!ParseValue(Rest.substr(0, Space), &pSample->m_Value))
			return Fail(0, "value");
		if(Space != std::string::npos)
		{
			// a time stamp in milliseconds
			const std::string Stamp = Rest.substr(Space + 1);
			// The time stamp is only checked for its characters and not stored.
			if(Stamp.empty() || Stamp.find_first_not_of("-0123456789") != std::string::npos)
				return Fail(0, "time stamp");
		}
		return true;
	}
	// Groups the samples by their labels without le, then checks each group on its own. Buckets
	// 0.1, 1 and +Inf with the values 2, 5 and 6 pass when _count is 6; a _count of 5 fails.
	bool CheckHistogram(const std::string &Name, const CFamily &Family)
	{
		// per label set without le: the buckets in order, the sum and the count
		struct CSeries
		{
			std::vector<std::pair<double, double>> m_vBuckets;
			bool m_HasSum = false;
			bool m_HasCount = false;
			double m_Count = 0;
		};
		std::map<std::map<std::string, std::string>, CSeries> Series;
		for(const CSample &Sample : Family.m_vSamples)
		{
			std::map<std::string, std::string> Labels = Sample.m_Labels;
			if(Sample.m_Name == Name + "_bucket")
			{
				if(!Labels.count("le"))
					return Fail(0, Name + ": bucket without le");
				double Bound;
				if(!ParseValue(Labels["le"], &Bound) || std::isnan(Bound))
					return Fail(0, Name + ": bad le");
				// With le removed, the buckets of one series share a key with its _sum and _count.
				Labels.erase("le");
				Series[Labels].m_vBuckets.push_back({Bound, Sample.m_Value});
			}
			else if(Sample.m_Name == Name + "_sum")
				Series[Labels].m_HasSum = true;
			else if(Sample.m_Name == Name + "_count")
			{
				Series[Labels].m_HasCount = true;
				Series[Labels].m_Count = Sample.m_Value;
			}
			else
				return Fail(0, Name + ": a histogram sample without suffix");
		}
		for(const auto &[Labels, One] : Series)
		{
			if(One.m_vBuckets.empty() || !One.m_HasSum || !One.m_HasCount)
				return Fail(0, Name + ": buckets, _sum and _count must all be there");
			for(size_t i = 1; i < One.m_vBuckets.size(); i++)
			{
				// Bounds are compared as numbers in the order of the text, so "1" followed by
				// "1.0" is a repeated bound and fails.
				if(One.m_vBuckets[i].first <= One.m_vBuckets[i - 1].first)
					return Fail(0, Name + ": bucket bounds not increasing");
				if(One.m_vBuckets[i].second < One.m_vBuckets[i - 1].second)
					return Fail(0, Name + ": buckets not cumulative");
			}
			if(!std::isinf(One.m_vBuckets.back().first))
				return Fail(0, Name + ": the last bucket is not +Inf");
			if(One.m_vBuckets.back().second != One.m_Count)
				return Fail(0, Name + ": +Inf bucket and _count differ");
		}
		return true;
	}
};

#endif
