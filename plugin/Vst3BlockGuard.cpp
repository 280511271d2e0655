// The VST3 entry point: the factory JUCE's wrapper makes, with every audio
// component it creates kept to the block size it was set up for. JUCE's
// wrapper copies each block through buffers of the prepared size, so a host
// that hands a larger block than it announced in setupProcessing (prepared
// for 64 frames, then given 65 or 4096) had it write past their end. Here
// such a block is processed in pieces of at most the prepared size: each
// piece sees its part of the host's buffers, the events that fall in it
// (offsets from the piece's start) and a process context moved on to its
// first sample; the parameter changes reach the first piece. Blocks within
// the contract pass straight through. Nothing here allocates on the audio
// thread.
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>

// JUCE's own entry point, renamed when its wrapper is compiled (plugin/CMakeLists.txt).
extern "C" Steinberg::IPluginFactory* PLUGIN_API JuceVst3GetPluginFactory();

namespace {

using namespace Steinberg;
using Steinberg::FUnknownPrivate::iidEqual;

// The events of one piece: the host's events whose offsets fall in
// [from, to), in the host's (time) order, offset from the piece's start.
class PieceEvents : public Vst::IEventList {
public:
    PieceEvents(Vst::IEventList& host, int32 from, int32 to, bool last) : m_host(host), m_from(from)
    {
        const int32 n = host.getEventCount();
        Vst::Event e{};
        int32 i = 0;
        for (; i < n; ++i)
            if (host.getEvent(i, e) == kResultOk && e.sampleOffset >= from)
                break;
        m_first = i;
        for (; i < n; ++i)
            if (host.getEvent(i, e) == kResultOk && e.sampleOffset >= to && !last)
                break;
        m_count = i - m_first;
    }
    virtual ~PieceEvents() = default;
    PieceEvents(const PieceEvents&) = delete;
    PieceEvents& operator=(const PieceEvents&) = delete;

    int32 PLUGIN_API getEventCount() override { return m_count; }
    tresult PLUGIN_API getEvent(int32 index, Vst::Event& e) override
    {
        if (index < 0 || index >= m_count)
            return kInvalidArgument;
        const tresult r = m_host.getEvent(m_first + index, e);
        e.sampleOffset = std::max<int32>(0, e.sampleOffset - m_from);
        return r;
    }
    tresult PLUGIN_API addEvent(Vst::Event&) override { return kNotImplemented; }

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (iidEqual(iid, Vst::IEventList_iid) || iidEqual(iid, FUnknown_iid)) {
            *obj = static_cast<Vst::IEventList*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return 1; } // lives on the stack of one process call
    uint32 PLUGIN_API release() override { return 1; }

private:
    Vst::IEventList& m_host;
    int32 m_from;
    int32 m_first = 0;
    int32 m_count = 0;
};

// One audio component of JUCE's wrapper, seen by the host through this
// object: its IComponent and IAudioProcessor calls are passed on, every other
// interface is the component's own.
class BlockGuard : public Vst::IComponent, public Vst::IAudioProcessor {
public:
    BlockGuard(Vst::IComponent* component, Vst::IAudioProcessor* processor)
        : m_component(component), m_processor(processor)
    {
    }
    virtual ~BlockGuard()
    {
        m_processor->release();
        m_component->release();
    }
    BlockGuard(const BlockGuard&) = delete;
    BlockGuard& operator=(const BlockGuard&) = delete;

    // FUnknown
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (iidEqual(iid, FUnknown_iid) || iidEqual(iid, IPluginBase_iid) || iidEqual(iid, Vst::IComponent_iid)) {
            addRef();
            *obj = static_cast<Vst::IComponent*>(this);
            return kResultOk;
        }
        if (iidEqual(iid, Vst::IAudioProcessor_iid)) {
            addRef();
            *obj = static_cast<Vst::IAudioProcessor*>(this);
            return kResultOk;
        }
        return m_component->queryInterface(iid, obj);
    }
    uint32 PLUGIN_API addRef() override { return ++m_references; }
    uint32 PLUGIN_API release() override
    {
        const uint32 left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

    // IPluginBase, IComponent
    tresult PLUGIN_API initialize(FUnknown* context) override { return m_component->initialize(context); }
    tresult PLUGIN_API terminate() override { return m_component->terminate(); }
    tresult PLUGIN_API getControllerClassId(TUID classId) override { return m_component->getControllerClassId(classId); }
    tresult PLUGIN_API setIoMode(Vst::IoMode mode) override { return m_component->setIoMode(mode); }
    int32 PLUGIN_API getBusCount(Vst::MediaType type, Vst::BusDirection dir) override
    {
        return m_component->getBusCount(type, dir);
    }
    tresult PLUGIN_API getBusInfo(Vst::MediaType type, Vst::BusDirection dir, int32 index, Vst::BusInfo& bus) override
    {
        return m_component->getBusInfo(type, dir, index, bus);
    }
    tresult PLUGIN_API getRoutingInfo(Vst::RoutingInfo& in, Vst::RoutingInfo& out) override
    {
        return m_component->getRoutingInfo(in, out);
    }
    tresult PLUGIN_API activateBus(Vst::MediaType type, Vst::BusDirection dir, int32 index, TBool state) override
    {
        return m_component->activateBus(type, dir, index, state);
    }
    tresult PLUGIN_API setActive(TBool state) override { return m_component->setActive(state); }
    tresult PLUGIN_API setState(IBStream* state) override { return m_component->setState(state); }
    tresult PLUGIN_API getState(IBStream* state) override { return m_component->getState(state); }

    // IAudioProcessor
    tresult PLUGIN_API setBusArrangements(Vst::SpeakerArrangement* inputs, int32 numIns, Vst::SpeakerArrangement* outputs,
                                          int32 numOuts) override
    {
        return m_processor->setBusArrangements(inputs, numIns, outputs, numOuts);
    }
    tresult PLUGIN_API getBusArrangement(Vst::BusDirection dir, int32 index, Vst::SpeakerArrangement& arr) override
    {
        return m_processor->getBusArrangement(dir, index, arr);
    }
    tresult PLUGIN_API canProcessSampleSize(int32 size) override { return m_processor->canProcessSampleSize(size); }
    uint32 PLUGIN_API getLatencySamples() override { return m_processor->getLatencySamples(); }
    tresult PLUGIN_API setupProcessing(Vst::ProcessSetup& setup) override
    {
        const tresult r = m_processor->setupProcessing(setup);
        if (r == kResultOk) {
            m_maxBlock.store(setup.maxSamplesPerBlock, std::memory_order_relaxed);
            m_sampleRate = setup.sampleRate;
        }
        return r;
    }
    tresult PLUGIN_API setProcessing(TBool state) override { return m_processor->setProcessing(state); }
    uint32 PLUGIN_API getTailSamples() override { return m_processor->getTailSamples(); }

    tresult PLUGIN_API process(Vst::ProcessData& data) override
    {
        const int32 most = m_maxBlock.load(std::memory_order_relaxed);
        if (most <= 0 || data.numSamples <= most)
            return m_processor->process(data);
        return processInPieces(data, most);
    }

private:
    static constexpr int kMaxBuses = 8;
    static constexpr int kMaxChannels = 64;

    // The host's bus buffers moved on by `offset` samples, into storage of
    // our own (buses and channel pointers); false when they do not fit it.
    static bool moveBuses(const Vst::AudioBusBuffers* from, int32 count, int32 offset, bool doubles,
                          Vst::AudioBusBuffers* buses, void** pointers)
    {
        if (count > kMaxBuses)
            return false;
        int used = 0;
        for (int32 b = 0; b < count; ++b) {
            buses[b] = from[b];
            const int32 channels = from[b].numChannels;
            if (channels < 0 || used + channels > kMaxChannels)
                return false;
            void** mine = pointers + used;
            for (int32 c = 0; c < channels; ++c) {
                void* base = from[b].channelBuffers32 != nullptr
                                 ? (doubles ? static_cast<void*>(from[b].channelBuffers64[c])
                                            : static_cast<void*>(from[b].channelBuffers32[c]))
                                 : nullptr;
                mine[c] = base == nullptr ? nullptr
                                          : static_cast<void*>(static_cast<char*>(base) +
                                                               std::size_t(offset) * (doubles ? 8u : 4u));
            }
            buses[b].channelBuffers32 = reinterpret_cast<Vst::Sample32**>(mine);
            used += channels;
        }
        return true;
    }

    static void silence(Vst::ProcessData& data)
    {
        const bool doubles = data.symbolicSampleSize == Vst::kSample64;
        for (int32 b = 0; b < data.numOutputs && data.outputs != nullptr; ++b) {
            Vst::AudioBusBuffers& bus = data.outputs[b];
            for (int32 c = 0; c < bus.numChannels && bus.channelBuffers32 != nullptr; ++c) {
                if (doubles && bus.channelBuffers64[c] != nullptr)
                    std::fill(bus.channelBuffers64[c], bus.channelBuffers64[c] + data.numSamples, 0.0);
                else if (!doubles && bus.channelBuffers32[c] != nullptr)
                    std::fill(bus.channelBuffers32[c], bus.channelBuffers32[c] + data.numSamples, 0.0f);
            }
            bus.silenceFlags = ~uint64(0);
        }
    }

    tresult processInPieces(Vst::ProcessData& data, int32 most)
    {
        const bool doubles = data.symbolicSampleSize == Vst::kSample64;
        Vst::AudioBusBuffers inputs[kMaxBuses], outputs[kMaxBuses];
        void* inputPointers[kMaxChannels];
        void* outputPointers[kMaxChannels];
        tresult result = kResultOk;
        for (int32 offset = 0; offset < data.numSamples; offset += most) {
            Vst::ProcessData piece = data;
            piece.numSamples = std::min(most, data.numSamples - offset);
            if (!moveBuses(data.inputs, data.inputs != nullptr ? data.numInputs : 0, offset, doubles, inputs,
                           inputPointers) ||
                !moveBuses(data.outputs, data.outputs != nullptr ? data.numOutputs : 0, offset, doubles, outputs,
                           outputPointers)) {
                // More buses or channels than this guard holds: silence, never a write past a buffer.
                silence(data);
                return kResultOk;
            }
            piece.inputs = data.inputs != nullptr ? inputs : nullptr;
            piece.outputs = data.outputs != nullptr ? outputs : nullptr;
            if (offset > 0)
                piece.inputParameterChanges = nullptr;
            const bool last = offset + piece.numSamples >= data.numSamples;
            std::optional<PieceEvents> events;
            if (data.inputEvents != nullptr)
                events.emplace(*data.inputEvents, offset, offset + piece.numSamples, last);
            piece.inputEvents = events ? &*events : nullptr;
            Vst::ProcessContext context{};
            if (data.processContext != nullptr) {
                context = *data.processContext;
                context.projectTimeSamples += offset;
                context.continousTimeSamples += offset;
                const double rate = context.sampleRate > 0.0 ? context.sampleRate : m_sampleRate;
                if ((context.state & Vst::ProcessContext::kProjectTimeMusicValid) != 0 &&
                    (context.state & Vst::ProcessContext::kTempoValid) != 0 && rate > 0.0)
                    context.projectTimeMusic += double(offset) / rate * context.tempo / 60.0;
                piece.processContext = &context;
            }
            const tresult r = m_processor->process(piece);
            if (r != kResultOk)
                result = r;
        }
        return result;
    }

    Vst::IComponent* m_component;
    Vst::IAudioProcessor* m_processor;
    std::atomic<uint32> m_references{1};
    std::atomic<int32> m_maxBlock{0};
    double m_sampleRate = 0.0;
};

// JUCE's factory, with the audio components it creates behind a BlockGuard.
class GuardingFactory : public IPluginFactory3 {
public:
    explicit GuardingFactory(IPluginFactory* factory) : m_factory(factory) {}
    virtual ~GuardingFactory() = default;
    GuardingFactory(const GuardingFactory&) = delete;
    GuardingFactory& operator=(const GuardingFactory&) = delete;

    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override
    {
        if (iidEqual(iid, FUnknown_iid) || iidEqual(iid, IPluginFactory_iid) ||
            (iidEqual(iid, IPluginFactory2_iid) && version() >= 2) ||
            (iidEqual(iid, IPluginFactory3_iid) && version() >= 3)) {
            addRef();
            *obj = static_cast<IPluginFactory3*>(this);
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return m_factory->addRef(); }
    uint32 PLUGIN_API release() override { return m_factory->release(); }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override { return m_factory->getFactoryInfo(info); }
    int32 PLUGIN_API countClasses() override { return m_factory->countClasses(); }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override
    {
        return m_factory->getClassInfo(index, info);
    }
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override
    {
        IPluginFactory2* f = second();
        return f != nullptr ? f->getClassInfo2(index, info) : kNotImplemented;
    }
    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override
    {
        IPluginFactory3* f = third();
        return f != nullptr ? f->getClassInfoUnicode(index, info) : kNotImplemented;
    }
    tresult PLUGIN_API setHostContext(FUnknown* context) override
    {
        IPluginFactory3* f = third();
        return f != nullptr ? f->setHostContext(context) : kNotImplemented;
    }

    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override
    {
        void* made = nullptr;
        const tresult r = m_factory->createInstance(cid, iid, &made);
        if (r != kResultOk || made == nullptr) {
            *obj = made;
            return r;
        }
        auto* unknown = static_cast<FUnknown*>(made);
        Vst::IComponent* component = nullptr;
        Vst::IAudioProcessor* processor = nullptr;
        if (unknown->queryInterface(Vst::IComponent_iid, reinterpret_cast<void**>(&component)) != kResultOk ||
            unknown->queryInterface(Vst::IAudioProcessor_iid, reinterpret_cast<void**>(&processor)) != kResultOk) {
            if (component != nullptr)
                component->release();
            *obj = made; // no audio component: as it is
            return r;
        }
        unknown->release(); // the guard holds the component through its two interfaces
        auto* guard = new BlockGuard(component, processor);
        const tresult asked = guard->queryInterface(reinterpret_cast<const char*>(iid), obj);
        guard->release();
        return asked;
    }

    bool guards(const IPluginFactory* factory) const { return m_factory == factory; }

private:
    int version()
    {
        if (third() != nullptr)
            return 3;
        return second() != nullptr ? 2 : 1;
    }
    IPluginFactory2* second()
    {
        void* f = nullptr;
        if (m_factory->queryInterface(IPluginFactory2_iid, &f) != kResultOk)
            return nullptr;
        m_factory->release(); // the factory lives for the module
        return static_cast<IPluginFactory2*>(f);
    }
    IPluginFactory3* third()
    {
        void* f = nullptr;
        if (m_factory->queryInterface(IPluginFactory3_iid, &f) != kResultOk)
            return nullptr;
        m_factory->release();
        return static_cast<IPluginFactory3*>(f);
    }

    IPluginFactory* m_factory;
};

} // namespace

extern "C" SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    // The references a host takes and gives back are JUCE's factory's: each
    // call of JUCE's entry point takes one for the host. When the host has
    // given back the last, JUCE's factory is gone and the next call makes a
    // new one, which gets a guard of its own.
    static GuardingFactory* guard = nullptr;
    Steinberg::IPluginFactory* juceFactory = JuceVst3GetPluginFactory();
    if (juceFactory == nullptr)
        return nullptr;
    if (guard == nullptr || !guard->guards(juceFactory)) {
        delete guard;
        guard = new GuardingFactory(juceFactory);
    }
    return guard;
}
