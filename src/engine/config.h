// Access to the configuration: defaults, restoring and saving. The values
// themselves live in the process-wide record g_Config (engine/shared/config.h).
#ifndef ENGINE_CONFIG_H
#define ENGINE_CONFIG_H

#include "kernel.h"

class IConfig : public IInterface
{
	QV_INTERFACE_NAME("config")
public:
	typedef void (*SAVECALLBACKFUNC)(IConfig *pConfig, void *pUserData);

	virtual ~IConfig() {}

	// Requests the storage, then resets every variable.
	virtual void Init() = 0;
	virtual void Reset() = 0;
	// Gives every empty string variable with a non-empty default its default back.
	virtual void RestoreStrings() = 0;
	// Writes the save-flagged variables to "settings.cfg" in the save location.
	virtual void Save() = 0;
	virtual void RegisterCallback(SAVECALLBACKFUNC pfnFunc, void *pUserData) = 0;
	// Only while Save runs its callbacks: appends a line to the settings file.
	virtual void WriteLine(const char *pLine) = 0;
};

IConfig *CreateConfig();

#endif
