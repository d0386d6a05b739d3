// The kernel: a small fixed table of named interfaces.
#ifndef ENGINE_SHARED_KERNEL_H
#define ENGINE_SHARED_KERNEL_H

#include <engine/kernel.h>

class CKernel : public IKernel
{
public:
	CKernel();

	bool RegisterInterface(const char *pName, IInterface *pInterface) override;
	bool ReregisterInterface(const char *pName, IInterface *pInterface) override;
	IInterface *RequestInterface(const char *pName) override;

	// The typed helpers of IKernel share these names; keep them visible.
	using IKernel::RegisterInterface;
	using IKernel::ReregisterInterface;
	using IKernel::RequestInterface;

	int NumInterfaces() const { return m_NumInterfaces; }

private:
	struct CInterfaceInfo
	{
		char m_aName[MAX_NAME_LENGTH];
		IInterface *m_pInterface;
	};

	CInterfaceInfo *FindInterfaceInfo(const char *pName);

	CInterfaceInfo m_aInterfaces[MAX_INTERFACES];
	int m_NumInterfaces;
};

#endif
