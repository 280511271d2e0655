#include "Sound/SoundBoxes/Effects/OversampledFilterNetwork.h"

#include <algorithm>
#include <iterator>
#include <cmath>

namespace OMVELA
{

namespace
{
const double kP8[8] = {0.9985762559135825, 0.9961316529062665, 0.9895117075834055, 0.9717248856207523,
                       0.9249397144736664, 0.8087541217022538, 0.5613428732380543, 0.20787957635076187};

const double kP11[11] = {0.999960070583304,     0.9997963281707215,   0.9989614602140269,
                         0.9947134564355903,    0.9733229634786126,   0.8711567130472798,
                         0.45466662103253586,   0.042733876251090666, 0.0008303049902506647,
                         3.334948657249843e-06, 2.769024512344298e-09};

const double kAq[8] = {8.796311756717524e-05,  -4.3009370097173774e-05, 0.00011850102891060553,
                       5.7150656554233743e-05, 9.294704957031621e-05,   0.00046242216570878175,
                       -0.0003576459518138647, 0.0011016494025319079};
const double kAr[8] = {8.80049028923044e-05,    -4.306497193512092e-05, 0.00011891824035789376,
                       5.769968253645452e-05,   9.539610069555556e-05,  0.0004963136559194279,
                       -0.00043334947707745754, 0.0018424772715175115};

const double kBq[11] = {3.759687572509051e-07, 3.12354204970124e-06, 2.8996455195242947e-05,
                        0.0003547589042113158, 0.0037693701383552363, 0.03108386471347345,
                        0.07502124087218193,   -2.067926438399807,    14.394478187716759,
                        -28.21910924386093,    15.979587988001816};
const double kBr[11] = {3.759737546344894e-07,  3.123754139791924e-06, 2.9006500145521766e-05,
                        0.00035538626590247817, 0.003803497261410969,  0.03254618590318324,
                        0.09744629505587946,    -5.519667094926068,    88.32137704882693,
                        -327.66854846457295,    298.89454702176636};
const double kBdirect = -54.19386254167739;

const double kCq[11] = {2.9667854461901315e-05, -1.4263726391251362e-05, 3.743436554220862e-05,
                        5.549130260963766e-05,  0.0001298313318175823,   3.628704649533058e-05,
                        -0.00042943431767215407, 0.001468812533913493,   -0.004843595001090872,
                        0.005465849183089837,   -0.0019992590837595177};
const double kCr[11] = {2.9668248807499886e-05, -1.4264694905514497e-05, 3.7447333552862315e-05,
                        5.558943437472518e-05,  0.0001310067987191582,   3.7994148153738744e-05,
                        -0.0005577991344917608, 0.003920524473941579,    -0.02971924197489902,
                        0.0634671651919328,     -0.03739568496184839};

const double kEq[11] = {-5.224279003285283e-05, 0.00012812880459393694, -0.0017153700292057558,
                        -0.012971369175371412,  -0.15481533243874834,   -0.2207291241353413,
                        14.926800094834535,     -204.21909151804724,    1515.2361158984334,
                        -3039.8181886253883,    1737.317000342081};
const double kEr[11] = {-5.2243484444971586e-05, 0.000128137504604807, -0.001715964267588935,
                        -0.012994307965648275,   -0.15621699948314127, -0.23111318925673152,
                        19.388660456304596,      -545.0974360964801,   9297.158157804204,
                        -35297.103280458075,     32496.118062640577};
const double kEdirect = -5973.183317952469;

const double kFq[8] = {0.005526885678717269, -0.007351373093579581, 0.05510018000231686, 0.07228990173618131,
                       0.31982877371278096,  4.328586312372604,     -9.107229191457076,  76.31358741965596};
const double kFr[8] = {0.005529511128127522, -0.007360876833218235, 0.0552941734727228, 0.07298436504943605,
                       0.32825590530830884,  4.6458337358538175,    -11.034971842199054, 127.63230298634726};
const double kFdirect = -286.7365394774055;

const double kGp[1] = {0.7304026910486456};
const double kGq[1] = {-2073.5617236468834};
const double kGr[1] = {-2302.305597160471};
const double kGdirect = 16231.123885576051;

const double kChain1[6] = {0.036681502163648017, 0.2746317593794541, 0.5610989697879195,
                           0.769741833862266,    0.8922608180038789, 0.962094548378084};
const double kChain2[6] = {0.13654762463195771, 0.42313861743656667, 0.6775400499741616,
                           0.839889624849638,   0.9315419599631839,  0.9878163707328971};
} // namespace

void FirstOrderBank::set(int sections, const double* poles, const double* qs, const double* rs,
                         double directCoefficient)
{
    n = sections;
    for (int k = 0; k < sections; ++k)
    {
        p[k] = poles[k];
        q[k] = qs[k];
        r[k] = rs[k];
        prevIn[k] = 0.0;
        prevOut[k] = 0.0;
    }
    direct = directCoefficient;
}

void FirstOrderBank::process(double* destination, const double* source, int32_t length, bool clearFirst)
{
    if (clearFirst)
        std::fill(destination, destination + length, 0.0);
    for (int k = 0; k < n; ++k)
    {
        const double pk = p[k], qk = q[k], rk = r[k];
        double xPrev = prevIn[k], yPrev = prevOut[k];
        for (int32_t t = 0; t < length; ++t)
        {
            const double x = source[t];
            const double y = rk * (x + 1e-15) + pk * yPrev + qk * xPrev;
            destination[t] += y;
            xPrev = x;
            yPrev = y;
        }
        prevIn[k] = xPrev;
        prevOut[k] = yPrev;
    }
    if (direct != 0.0)
        for (int32_t t = 0; t < length; ++t)
            destination[t] += direct * source[t];
}

double AllpassChain::process(double x)
{
    for (int k = 0; k < 6; ++k)
    {
        const double y = x2[k] + a[k] * (x - y2[k]);
        x2[k] = x1[k];
        x1[k] = x;
        y2[k] = y1[k];
        y1[k] = y;
        x = y;
    }
    return x;
}

void network_multiply(double* destination, const double* a, const double* b, int32_t length, double scale)
{
    if (scale == 1.0)
        for (int32_t t = 0; t < length; ++t)
            destination[t] = a[t] * b[t];
    else if (scale == -1.0)
        for (int32_t t = 0; t < length; ++t)
            destination[t] = -(a[t] * b[t]);
    else
        for (int32_t t = 0; t < length; ++t)
            destination[t] = scale * (a[t] * b[t]);
}

OversampledFilterNetwork::OversampledFilterNetwork()
{
    A.set(8, kP8, kAq, kAr, 0.0);
    B.set(11, kP11, kBq, kBr, kBdirect);
    C.set(11, kP11, kCq, kCr, 0.0);
    D.set(11, kP11, kBq, kBr, kBdirect);
    E.set(11, kP11, kEq, kEr, kEdirect);
    F.set(8, kP8, kFq, kFr, kFdirect);
    G.set(1, kGp, kGq, kGr, kGdirect);
    std::copy(std::begin(kChain1), std::end(kChain1), m_chain1.a);
    std::copy(std::begin(kChain2), std::end(kChain2), m_chain2.a);
}

void OversampledFilterNetwork::process(const float* in, float* out, int32_t count)
{
    int32_t done = 0;
    while (done < count)
    {
        const int32_t n = std::min<int32_t>(kMaxBlock, count - done);
        processPiece(in + done, out + done, n);
        done += n;
    }
}

void OversampledFilterNetwork::processPiece(const float* in, float* out, int32_t count)
{
    static const double c = std::pow(1.41, -3.0);
    const int32_t N = kOversampling * count;

    for (int32_t i = 0; i < count; ++i)
        X[2 * i] = X[2 * i + 1] = c * static_cast<double>(in[i]);

    A.process(T0, X, N, true);
    B.process(Y, X, N, true);
    C.process(T1, X, N, true);
    network_multiply(T2, X, T0, N, 1.0);
    network_multiply(T0, T0, T0, N, 1.0);
    network_multiply(T3, Y, T1, N, -1.0);
    network_multiply(T1, T1, T1, N, 1.0);
    D.process(T3, T2, N, false);
    E.process(T3, T0, N, false);
    F.process(T3, T1, N, false);
    G.process(Y, T3, N, false);

    for (int32_t j = 0; j < count; ++j)
    {
        m_chain1.process(Y[2 * j]);
        const double u = m_chain2.process(Y[2 * j]);
        const double v = m_chain1.process(Y[2 * j + 1]);
        m_chain2.process(Y[2 * j + 1]);
        out[j] = static_cast<float>((1.0 / c) * 0.5 * (v + u));
    }
}

} // namespace OMVELA
