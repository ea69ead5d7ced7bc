#pragma once

// Hands memory that has been freed back to the system where the allocator would keep it
// for later (glibc keeps freed heap inside the process); does nothing elsewhere. Takes
// time in proportion to the heap: call it after much has been freed, not per free.
void ReleaseFreedMemory() noexcept;
