// Entry points of the eigen-solver plug-in (see fem_solve.cpp).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

__attribute__((visibility("default"))) int SolveGeneralEigenProblem(
    int n, int nK, int nM, int* rK, int* rM, int* cK, int* cM, double* vK, double* vM, unsigned modes, int* found,
    double** values, double** vectors, void (*progress)(void*, float), void* bar);
__attribute__((visibility("default"))) int SolveGeneralEigenProblemFloat(
    int n, int nK, int nM, int* rK, int* rM, int* cK, int* cM, float* vK, float* vM, unsigned modes, int* found,
    float** values, float** vectors, void (*progress)(void*, float), void* bar);
// Problems of more unknowns than this (2,000 at load) take the sparse path;
// for tests and benchmarks that compare the two.
__attribute__((visibility("default"))) int fem_solve_dense_limit(void);
__attribute__((visibility("default"))) void fem_solve_set_dense_limit(int unknowns);

#ifdef __cplusplus
}
#endif
