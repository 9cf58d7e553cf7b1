// The batched kernels on portable lanes, 2 of them (portable_kernels.inl).
#define PFLIK_BATCH_NS portable2
#define PFLIK_ISA_WIDTH 2
#define PFLIK_PORTABLE_TABLE portable2_kernels
#include "batched/portable_kernels.inl"
