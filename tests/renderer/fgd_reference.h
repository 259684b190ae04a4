#pragma once
// The FGD definition integrated the slow, independent way: a midpoint rule
// over the light directions of the hemisphere, in double precision, of
//     D(H) G2(V, L) F / (4 N.V)   with F = 1 - (1 - V.H)^5 (scale) or (1 - V.H)^5 (bias),
// the GGX distribution and the height-correlated Smith masking.

#include <cmath>
#include <utility>

namespace vorn::test {

inline std::pair<double, double> fgd_by_quadrature(double cosine, double perceptualRoughness, int thetaSteps = 1024,
                                                   int phiSteps = 1024) {
    const double pi = 3.14159265358979323846;
    const double alpha = perceptualRoughness * perceptualRoughness;
    const double alpha2 = alpha * alpha;
    const double vx = std::sqrt(1.0 - cosine * cosine), vz = cosine;
    auto lambda = [&](double c) { return 0.5 * (std::sqrt(1.0 + alpha2 * (1.0 - c * c) / (c * c)) - 1.0); };
    const double lambdaV = lambda(vz);
    const double dTheta = 0.5 * pi / thetaSteps, dPhi = 2.0 * pi / phiSteps;
    double scale = 0.0, bias = 0.0;
    for (int t = 0; t < thetaSteps; ++t) {
        const double theta = (t + 0.5) * dTheta;
        const double lz = std::cos(theta), sinTheta = std::sin(theta);
        for (int p = 0; p < phiSteps; ++p) {
            const double phi = (p + 0.5) * dPhi;
            const double lx = sinTheta * std::cos(phi), ly = sinTheta * std::sin(phi);
            double hx = vx + lx, hy = ly, hz = vz + lz;
            const double length = std::sqrt(hx * hx + hy * hy + hz * hz);
            hx /= length, hy /= length, hz /= length;
            const double d = hz * hz * (alpha2 - 1.0) + 1.0;
            const double distribution = alpha2 / (pi * d * d);
            const double masking = 1.0 / (1.0 + lambdaV + lambda(lz));
            const double f = std::pow(1.0 - (vx * hx + vz * hz), 5.0);
            const double value = distribution * masking / (4.0 * vz) * sinTheta * dTheta * dPhi;
            scale += value * (1.0 - f);
            bias += value * f;
        }
    }
    return {scale, bias};
}

}  // namespace vorn::test
