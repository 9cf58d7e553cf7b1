// The batched kernels on portable lanes, 4 of them (portable_kernels.inl).
#define PFLIK_BATCH_NS portable4
#define PFLIK_ISA_WIDTH 4
#define PFLIK_PORTABLE_TABLE portable4_kernels
#include "batched/portable_kernels.inl"
