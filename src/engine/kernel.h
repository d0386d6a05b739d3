// The registry of named interfaces through which components find each other.
#ifndef ENGINE_KERNEL_H
#define ENGINE_KERNEL_H

class IKernel;

// Base of every component the kernel knows. The back-pointer is set by the
// kernel when the object is registered.
class IInterface
{
	friend class CKernel;
	IKernel *m_pKernel;

public:
	IInterface() :
		m_pKernel(nullptr) {}
	virtual ~IInterface() {}

	IKernel *Kernel() const { return m_pKernel; }
};

// Gives an interface class the fixed name it is filed under in the kernel.
#define QV_INTERFACE_NAME(Name) \
public: \
	static const char *InterfaceName() { return Name; }

class IKernel
{
public:
	enum
	{
		MAX_INTERFACES = 32, // the ten start-up registrations with ample room
		MAX_NAME_LENGTH = 64, // stored names hold at most 63 characters
	};

	virtual bool RegisterInterface(const char *pName, IInterface *pInterface) = 0;
	virtual bool ReregisterInterface(const char *pName, IInterface *pInterface) = 0;
	virtual IInterface *RequestInterface(const char *pName) = 0;
	virtual ~IKernel() {}

	// Typed helpers: file an object under its interface's name, and find it
	// again by type. Register a class with two interfaces once per interface,
	// e.g. RegisterInterface(static_cast<IMap *>(pMap)).
	template<class T>
	bool RegisterInterface(T *pInterface)
	{
		return RegisterInterface(T::InterfaceName(), static_cast<IInterface *>(pInterface));
	}
	template<class T>
	bool ReregisterInterface(T *pInterface)
	{
		return ReregisterInterface(T::InterfaceName(), static_cast<IInterface *>(pInterface));
	}
	template<class T>
	T *RequestInterface()
	{
		return static_cast<T *>(RequestInterface(T::InterfaceName()));
	}

	static IKernel *Create();
};

#endif
