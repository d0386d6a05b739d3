// The operators' HTTP endpoint: GET /metrics (Prometheus text), /status
// (JSON) and /healthz, on sv_metrics_bindaddr:sv_metrics_port. The game thread
// publishes a copy of the figures; the library's one polling thread serves
// every connection from its own copy, so no HTTP client, slow or hostile,
// can make the game loop wait: the loop never blocks on the lock, it skips a
// publication instead.
#ifndef ENGINE_SERVER_METRICS_HTTP_H
#define ENGINE_SERVER_METRICS_HTTP_H

#include <atomic>
#include <cstdint>
#include <mutex>

#include "metrics_figures.h"

struct MHD_Daemon;
struct MHD_Connection;

class CMetricsHttp
{
public:
	enum
	{
		// Nothing we serve takes a body or long headers; a request whose
		// line and headers do not fit this is refused by the library.
		REQUEST_MEMORY_LIMIT = 8 * 1024,
		// Connections at once; more wait in the listen backlog.
		MAX_CONNECTIONS = 256,
		// A connection silent for this long is closed.
		CONNECTION_TIMEOUT_SECONDS = 10,
		// The longest answer: the status of 64 players with every name
		// escaped at its worst, or the exposition text.
		RESPONSE_BUFFER_SIZE = 64 * 1024,
	};

	CMetricsHttp();
	~CMetricsHttp();
	CMetricsHttp(const CMetricsHttp &) = delete;
	CMetricsHttp &operator=(const CMetricsHttp &) = delete;

	// Listens on the address (a host name or a numeric address) and port;
	// false, with a log line, when it cannot.
	bool Start(const char *pBindAddr, int Port);
	// Closes the listening socket and every connection and joins the thread.
	void Stop();
	bool IsRunning() const { return m_pDaemon != nullptr; }

	// Game thread: hands over a copy of the figures. Never waits: while a
	// request is taking its copy, this publication is skipped.
	void Publish(const CMetricsFigures &Figures);
	// Game thread, once per loop iteration that ran a tick: /healthz is
	// healthy while the last one is less than a second old.
	void NoteTick(int64_t Now) { m_LastTick.store(Now, std::memory_order_relaxed); }

private:
	struct CAnswer
	{
		int m_Status;
		const char *m_pContentType;
		const char *m_pBody;
		int m_Size;
	};

	friend struct CMetricsHttpCallbacks; // the library's callbacks

	// HTTP thread: queues the answer to a request; false when the library refused it.
	bool Serve(MHD_Connection *pConnection, const char *pUrl, const char *pMethod);
	CAnswer Answer(const char *pUrl);
	bool Healthy() const;

	MHD_Daemon *m_pDaemon;

	// shared between the game thread and the HTTP thread
	std::mutex m_Lock;
	CMetricsFigures m_Published;
	std::atomic<int64_t> m_LastTick;

	// the HTTP thread's own
	CMetricsFigures m_Serving;
	char m_aResponse[RESPONSE_BUFFER_SIZE];
};

#endif
