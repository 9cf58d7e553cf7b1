// The batched kernels on portable lanes, 8 of them (portable_kernels.inl).
#define PFLIK_BATCH_NS portable8
#define PFLIK_ISA_WIDTH 8
#define PFLIK_PORTABLE_TABLE portable8_kernels
#include "batched/portable_kernels.inl"
