#pragma once
// Deferrals: an event whose args offer GetDeferral is settled when its handlers have returned and
// every deferral taken has been completed, whichever comes last.

#include "com.hpp"
#include "stubs.hpp"

#include <functional>
#include <memory>

namespace standin {

// What an event waits for before it is settled. Starts with one hold, the raising itself.
class Settlement {
public:
    explicit Settlement(std::function<void()> on_settled) : m_on_settled(std::move(on_settled)) {}
    void hold() { ++m_holds; }
    void release() {
        if (m_holds == 0) {
            return;
        }
        --m_holds;
        if (m_holds == 0 && m_on_settled) {
            auto settled = std::move(m_on_settled);
            m_on_settled = nullptr;
            settled();
        }
    }

private:
    int m_holds = 1;
    std::function<void()> m_on_settled;
};

class Deferral final : public Object<Stub_ICoreWebView2Deferral> {
public:
    explicit Deferral(std::shared_ptr<Settlement> settlement) : m_settlement(std::move(settlement)) {
        m_settlement->hold();
    }
    ~Deferral() override {
        // A deferral released without Complete still lets the event go on.
        if (m_settlement) {
            m_settlement->release();
        }
    }
    HRESULT STDMETHODCALLTYPE Complete() noexcept override {
        if (!m_settlement) {
            return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
        }
        auto settlement = std::move(m_settlement);
        return guarded([&] {
            settlement->release();
            return S_OK;
        });
    }

protected:
    bool implements(REFIID riid) const override { return chain_has(riid); }

private:
    std::shared_ptr<Settlement> m_settlement;
};

// GetDeferral for args that own a settlement.
inline HRESULT take_deferral(const std::shared_ptr<Settlement>& settlement,
                             ICoreWebView2Deferral** out) noexcept {
    if (!out) {
        return E_POINTER;
    }
    return guarded([&] {
        *out = make<Deferral>(settlement).detach();
        return S_OK;
    });
}

} // namespace standin
