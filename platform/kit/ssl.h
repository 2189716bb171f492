// Start-up of the kit's cryptographic layer: here, the cryptographic random source.
//
// Thread affinity: any thread.
#pragma once

namespace talk_base {

// Sets up the kit's cryptographic random source and checks that it yields bytes. Does its work
// once per process; later calls return the first result. callback is unused (kept null).
bool InitializeSSL(void* callback = nullptr);
// Readies the calling thread for the cryptographic layer (nothing to do per thread here).
bool InitializeSSLThread();

}  // namespace talk_base
