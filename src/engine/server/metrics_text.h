// Writes the metrics figures as Prometheus text exposition (version 0.0.4)
// and the server status as JSON, into a caller's fixed buffer. Names and
// clans come from players: every text is escaped for its format, and bytes
// that are not UTF-8 become U+FFFD, so the output is always valid UTF-8.
#ifndef ENGINE_SERVER_METRICS_TEXT_H
#define ENGINE_SERVER_METRICS_TEXT_H

#include <cstdint>

#include "metrics_figures.h"

// Appends to a fixed buffer and stays zero-terminated; what does not fit
// sets the overflow flag instead of being cut silently.
class CMetricsText
{
public:
	CMetricsText(char *pBuf, int Size);

	void Append(const char *pText);
	void AppendF(const char *pFormat, ...)
#if defined(__GNUC__)
		__attribute__((format(printf, 2, 3)))
#endif
		;
	// A label value between its quotes: backslash, quote and line feed escaped.
	void AppendLabelValue(const char *pValue);
	// A HELP text: backslash and line feed escaped.
	void AppendHelp(const char *pText);
	// A JSON string with its quotes.
	void AppendJsonString(const char *pValue);

	bool Overflow() const { return m_Overflow; }
	int Length() const { return m_Length; }

private:
	void Put(const char *pData, int Size);
	// Calls pfnEscape for every valid UTF-8 sequence (1 to 4 bytes), U+FFFD
	// for every byte that starts none.
	template<class FEscape>
	void AppendEscaped(const char *pText, FEscape &&Escape);

	char *m_pBuf;
	int m_Size;
	int m_Length;
	bool m_Overflow;
};

// The exposition text; its length, or -1 when it does not fit.
int MetricsWriteExposition(const CMetricsFigures &Figures, const CProcessFigures &Process, char *pBuf, int Size);
// The status document; its length, or -1 when it does not fit.
int MetricsWriteStatus(const CMetricsFigures &Figures, char *pBuf, int Size);

#endif
