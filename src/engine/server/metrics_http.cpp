// Answers HTTP requests on a libmicrohttpd thread. A request goes from the Access callback to
// Serve, which lets Answer choose status and body and then queues the response. Figures arrive
// from the game thread through Publish into m_Published; Answer copies them to m_Serving under
// m_Lock and formats that copy into m_aResponse. m_LastTick is atomic and stays outside the lock,
// so a health check does not hold up a publication.
#define QV_ASSERT_FILE "src/engine/server/metrics_http"
#include "metrics_http.h"

#include <microhttpd.h>
#include <netdb.h>
#include <sys/socket.h>

#include <base/system.h>

#include "metrics_text.h"

struct CMetricsHttpCallbacks
{
	// pUser is the CMetricsHttp that Start passed to the library. Returning MHD_NO makes the
	// library close the connection.
	static MHD_Result Access(void *pUser, MHD_Connection *pConnection, const char *pUrl, const char *pMethod,
		const char *pVersion, const char *pUploadData, size_t *pUploadDataSize, void **ppConnectionState)
	{
		(void)pVersion;
		(void)pUploadData;
		(void)pUploadDataSize;
		(void)ppConnectionState;
		// Answered at the first call, with the headers: nothing served takes
		// a body, so one that follows is never read.
		return static_cast<CMetricsHttp *>(pUser)->Serve(pConnection, pUrl, pMethod) ? MHD_YES : MHD_NO;
	}
};

// A last tick of 0 means that none has run yet, which Healthy reports as unhealthy.
CMetricsHttp::CMetricsHttp() :
	m_pDaemon(nullptr), m_LastTick(0)
{
	m_aResponse[0] = 0;
}

CMetricsHttp::~CMetricsHttp()
{
	// The library's thread uses the members, so it must have ended before they are destroyed.
	Stop();
}

bool CMetricsHttp::Start(const char *pBindAddr, int Port)
{
	sys_assert(!m_pDaemon, "metrics endpoint started twice");
	// The port is narrowed to 16 bits below: 65536 would become 0, which asks the system for a
	// port of its choice.
	if(Port <= 0 || Port > 65535)
	{
		log_msg("metrics", "invalid port %d, endpoint off", Port);
		return false;
	}

	// An address that does not resolve is an error, not a reason to listen
	// everywhere: the endpoint stays where the operator put it.
	addrinfo Hints;
	mem_zero(&Hints, sizeof(Hints));
	Hints.ai_family = AF_UNSPEC;
	Hints.ai_socktype = SOCK_STREAM;
	Hints.ai_flags = AI_PASSIVE;
	addrinfo *pResult = nullptr;
	if(!pBindAddr[0] || getaddrinfo(pBindAddr, nullptr, &Hints, &pResult) != 0 || !pResult)
	{
		log_msg("metrics", "couldn't resolve bind address '%s', endpoint off", pBindAddr);
		return false;
	}
	sockaddr_storage Addr;
	mem_zero(&Addr, sizeof(Addr));
	// Takes the first result only, so a host name with several addresses is served on one of them.
	// The copy is needed because freeaddrinfo releases the original.
	mem_copy(&Addr, pResult->ai_addr, pResult->ai_addrlen);
	freeaddrinfo(pResult);

	// No library error log: it writes a line for every refused request,
	// which would let any client fill the log.
	unsigned Flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO;
	// The lookup was made without a service, so the port is still missing from the address; its
	// field depends on the family.
	if(Addr.ss_family == AF_INET6)
	{
		((sockaddr_in6 *)&Addr)->sin6_port = htons((uint16_t)Port);
		Flags |= MHD_USE_IPv6;
	}
	else
		((sockaddr_in *)&Addr)->sin_port = htons((uint16_t)Port);

	// The library binds to the address given by MHD_OPTION_SOCK_ADDR, including its port. The
	// casts matter: variable arguments are not converted, and the library reads a size_t for the
	// memory limit and an unsigned for the others.
	m_pDaemon = MHD_start_daemon(Flags, (uint16_t)Port, nullptr, nullptr,
		&CMetricsHttpCallbacks::Access, this,
		MHD_OPTION_SOCK_ADDR, (const sockaddr *)&Addr,
		MHD_OPTION_CONNECTION_MEMORY_LIMIT, (size_t)REQUEST_MEMORY_LIMIT,
		MHD_OPTION_CONNECTION_LIMIT, (unsigned)MAX_CONNECTIONS,
		MHD_OPTION_CONNECTION_TIMEOUT, (unsigned)CONNECTION_TIMEOUT_SECONDS,
		MHD_OPTION_END);
	if(!m_pDaemon)
	{
		log_msg("metrics", "couldn't open %s:%d. port might already be in use", pBindAddr, Port);
		return false;
	}
	log_msg("metrics", "bound to %s:%d", pBindAddr, Port);
	return true;
}

void CMetricsHttp::Stop()
{
	if(!m_pDaemon)
		return;
	// Returns once the library's thread has ended, so no request is using this object afterwards.
	// The null pointer then makes a second Stop harmless and allows another Start.
	MHD_stop_daemon(m_pDaemon);
	m_pDaemon = nullptr;
}

void CMetricsHttp::Publish(const CMetricsFigures &Figures)
{
	// When the lock is taken, the earlier figures stay in place until a later call gets through.
	std::unique_lock<std::mutex> Lock(m_Lock, std::try_to_lock);
	if(!Lock.owns_lock())
		return;
	m_Published = Figures;
}

bool CMetricsHttp::Healthy() const
{
	// Relaxed order is enough because the time is judged by itself and guards no other data. It
	// must come from the same clock as time_ticks.
	const int64_t LastTick = m_LastTick.load(std::memory_order_relaxed);
	return LastTick != 0 && time_ticks() - LastTick < time_ticks_per_second();
}

// The returned body points to a literal or into m_aResponse, so it holds only until the next call.
CMetricsHttp::CAnswer CMetricsHttp::Answer(const char *pUrl)
{
	static const char s_aTextType[] = "text/plain; charset=utf-8";
	auto Text = [](int Status, const char *pBody) { return CAnswer{Status, s_aTextType, pBody, string_length(pBody)}; };

	const bool Metrics = string_compare(pUrl, "/metrics") == 0;
	const bool Status = string_compare(pUrl, "/status") == 0;
	if(string_compare(pUrl, "/healthz") == 0)
		return Healthy() ? Text(200, "ok\n") : Text(503, "game loop stalled\n");
	if(!Metrics && !Status)
		return Text(404, "not found\n");

	{
		// The lock covers just the copy; formatting happens after it, which keeps the time short
		// in which Publish has to skip.
		std::lock_guard<std::mutex> Lock(m_Lock);
		m_Serving = m_Published;
	}
	if(!m_Serving.m_Valid)
		return Text(503, "no figures yet\n");

	int Size;
	if(Metrics)
	{
		CProcessFigures Process;
		// The result is ignored on purpose: a figure that could not be read stays 0 and the others
		// are still served.
		Process.Read();
		Size = MetricsWriteExposition(m_Serving, Process, m_aResponse, sizeof(m_aResponse));
	}
	else
		Size = MetricsWriteStatus(m_Serving, m_aResponse, sizeof(m_aResponse));
	if(Size < 0)
	{
		log_msg("metrics", "answer to %s did not fit %d bytes", pUrl, (int)sizeof(m_aResponse));
		return Text(500, "answer too long\n");
	}
	return CAnswer{200, Metrics ? "text/plain; version=0.0.4; charset=utf-8" : "application/json", m_aResponse, Size};
}

bool CMetricsHttp::Serve(MHD_Connection *pConnection, const char *pUrl, const char *pMethod)
{
	CAnswer Result;
	// The 405 answer below gives its size by hand: 18 characters and the newline make 19, so the
	// number must change with the text.
	const bool Get = string_compare(pMethod, MHD_HTTP_METHOD_GET) == 0;
	// HEAD is GET without the body, which the library leaves out itself
	if(Get || string_compare(pMethod, MHD_HTTP_METHOD_HEAD) == 0)
		Result = Answer(pUrl);
	else
		Result = CAnswer{405, "text/plain; charset=utf-8", "method not allowed\n", 19};

	// The library must copy the body, since the next request overwrites m_aResponse while a slow
	// client may still be receiving this one.
	MHD_Response *pResponse = MHD_create_response_from_buffer((size_t)Result.m_Size, (void *)Result.m_pBody, MHD_RESPMEM_MUST_COPY);
	if(!pResponse)
		return false;
	MHD_add_response_header(pResponse, MHD_HTTP_HEADER_CONTENT_TYPE, Result.m_pContentType);
	MHD_add_response_header(pResponse, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
	// HTTP requires a 405 answer to name the methods that are allowed.
	if(Result.m_Status == 405)
		MHD_add_response_header(pResponse, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
	const MHD_Result Queued = MHD_queue_response(pConnection, (unsigned)Result.m_Status, pResponse);
	// Drops our own reference, whether or not queueing worked; a queued response is kept alive by
	// the library until it is sent.
	MHD_destroy_response(pResponse);
	return Queued == MHD_YES;
}
