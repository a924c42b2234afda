#pragma once
// Objects of the application that several parts of the shell reach.
// Created and deleted by the application frame on the user-interface thread.

class IPlugBase;

// The effect; created at start-up, deleted at shut-down. The audio thread
// processes through it and the MIDI thread hands it messages.
extern IPlugBase* gPluginInstance;
