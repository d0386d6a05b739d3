/*
 * Maps names to interface pointers in a fixed array whose first m_NumInterfaces entries are in
 * use, searched from the front. Registering also gives the object a pointer back to this kernel,
 * through which it can request other interfaces, as CEngine::Init does. Failures are logged and
 * reported as false or null.
 */
#include "kernel.h"

#include <base/system.h>

CKernel::CKernel()
{
	mem_zero(m_aInterfaces, sizeof(m_aInterfaces));
	m_NumInterfaces = 0;
}

CKernel::CInterfaceInfo *CKernel::FindInterfaceInfo(const char *pName)
{
	for(int i = 0; i < m_NumInterfaces; i++)
	{
		if(string_compare(pName, m_aInterfaces[i].m_aName) == 0)
			return &m_aInterfaces[i];
	}
	return nullptr;
}

bool CKernel::RegisterInterface(const char *pName, IInterface *pInterface)
{
	if(!pInterface)
	{
		log_msg("kernel", "ERROR: couldn't register interface %s. null pointer given", pName);
		return false;
	}
	// Entries are never removed, so a full table stays full; without this test the new entry would
	// land past the array.
	if(m_NumInterfaces == MAX_INTERFACES)
	{
		log_msg("kernel", "ERROR: couldn't register interface '%s'. maximum of interfaces reached", pName);
		return false;
	}
	// Compare against the name as it would be stored, so that a long name
	// cannot be filed twice under its shortened form.
	char aName[MAX_NAME_LENGTH];
	string_copy(aName, pName, sizeof(aName));
	if(FindInterfaceInfo(aName))
	{
		log_msg("kernel", "ERROR: couldn't register interface '%s'. interface already exists", pName);
		return false;
	}

	// Set only after all checks, so a refused object is left unchanged.
	pInterface->m_pKernel = this;
	string_copy(m_aInterfaces[m_NumInterfaces].m_aName, aName, sizeof(m_aInterfaces[m_NumInterfaces].m_aName));
	m_aInterfaces[m_NumInterfaces].m_pInterface = pInterface;
	m_NumInterfaces++;
	return true;
}

bool CKernel::ReregisterInterface(const char *pName, IInterface *pInterface)
{
	if(!FindInterfaceInfo(pName))
	{
		log_msg("kernel", "ERROR: couldn't reregister interface '%s'. interface doesn't exist", pName);
		return false;
	}
	if(pInterface)
		pInterface->m_pKernel = this;
	return true;
}

// Callers must test for null.
IInterface *CKernel::RequestInterface(const char *pName)
{
	CInterfaceInfo *pInfo = FindInterfaceInfo(pName);
	if(!pInfo)
	{
		log_msg("kernel", "failed to find interface with the name '%s'", pName);
		return nullptr;
	}
	return pInfo->m_pInterface;
}

IKernel *IKernel::Create() { return new CKernel; }
