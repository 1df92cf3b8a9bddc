#pragma once
// The wrapper classes the factory knows: each registers itself through its
// RegisterWithFactory; the list lives in CFFactoryClasses.cpp.

// Called once, before the factory's first use.
void registerFactoryClasses();
