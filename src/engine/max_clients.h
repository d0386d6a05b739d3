// The number of client slots, written once: ids are 0..63 everywhere, from
// the network server's slot table to the game's player records.
#ifndef ENGINE_MAX_CLIENTS_H
#define ENGINE_MAX_CLIENTS_H

enum
{
	ENGINE_MAX_CLIENTS = 64,
};

#endif
