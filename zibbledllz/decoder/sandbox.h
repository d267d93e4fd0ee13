// The helper's lockdown, after every library has been set up and before a
// byte of the picture is read: resource limits, no new privileges, and a
// seccomp filter that leaves what decoding needs.
#pragma once

// False when a step fails; the helper then decodes nothing.
bool LockDown();
