#pragma once
// The Windows-style window layer: one header for its callers.
