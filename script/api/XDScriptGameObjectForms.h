// What the game object natives share: how they find the object they act on, and the My and
// by-handle forms made from one operation on the object.
//
// A My native acts on the owner of the current state machine when that owner is a game object; a
// by-handle native on the live game object its first argument names. When neither resolves, the
// native yields the default of its result (0, 0.0, False, the empty string) and does nothing else.
#pragma once

#include <cstdint>
#include <string>

namespace kvr {

class TKVRCpu;
class TXDMScript;
class TXGameObject;
class TXStateMachine;
class TXTrackPoint;

namespace gonatives {

// The owner of the running state code when it is a game object; nil otherwise.
TXGameObject* My();
// The live game object the handle names; nil for anything else.
TXGameObject* ByHandle(int32_t AHandle);
// The object at the 0-based index among the player's objects (player names compared without regard
// to case); nil when the player or the object is missing.
TXGameObject* ByIndex(const std::string& APlayerName, int32_t AIndex);
// The machine of the object's enabled state-machine property; nil without one.
TXStateMachine* MachineOf(TXGameObject* AObject);
// The script handle of an object; 0 for nil.
int32_t HandleOf(TXGameObject* AObject);
// The text the caller's String result variable holds now, for the natives that leave their result
// as it was when their object is missing (the native's first slot is the hidden result's address).
std::string HeldResult(TKVRCpu& ACpu);

// The forms of an operation R Op(TXGameObject&, A...).
template <class F> struct TForms;
template <class R, class... A> struct TForms<R (*)(TXGameObject&, A...)> {
  using TOp = R (*)(TXGameObject&, A...);
  template <TOp Op> static R MyForm(A... AArgs) {
    TXGameObject* o = My();
    if (!o) return R();
    return Op(*o, AArgs...);
  }
  template <TOp Op> static R HandleForm(int32_t AHandle, A... AArgs) {
    TXGameObject* o = ByHandle(AHandle);
    if (!o) return R();
    return Op(*o, AArgs...);
  }
};
// The same forms for the natives whose result for a missing object is not the type's zero. The
// default is named by reference to a constant, since not every compiler we build with takes
// floating-point or class values as template arguments.
template <class F, const auto& Default> struct TDefaultForms;
template <class R, class... A, const auto& Default> struct TDefaultForms<R (*)(TXGameObject&, A...), Default> {
  using TOp = R (*)(TXGameObject&, A...);
  template <TOp Op> static R MyForm(A... AArgs) {
    TXGameObject* o = My();
    return o ? Op(*o, AArgs...) : R(Default);
  }
  template <TOp Op> static R HandleForm(int32_t AHandle, A... AArgs) {
    TXGameObject* o = ByHandle(AHandle);
    return o ? Op(*o, AArgs...) : R(Default);
  }
};
inline constexpr int32_t cMinusOne = -1;
inline constexpr float cMinusOneF = -1.0f;
inline constexpr float cOneF = 1.0f;
inline constexpr bool cTrue = true;
template <auto Op> inline constexpr auto MyForm = &TForms<decltype(Op)>::template MyForm<Op>;
template <auto Op> inline constexpr auto HandleForm = &TForms<decltype(Op)>::template HandleForm<Op>;
template <auto Op, const auto& Default>
inline constexpr auto MyFormOr = &TDefaultForms<decltype(Op), Default>::template MyForm<Op>;
template <auto Op, const auto& Default>
inline constexpr auto HandleFormOr = &TDefaultForms<decltype(Op), Default>::template HandleForm<Op>;

// The registration of the unit's aspects (XDScriptGameObject*.cpp).
void RegisterStateNatives(TXDMScript& AManager);
void RegisterEventNatives(TXDMScript& AManager);
void RegisterTrackPointNatives(TXDMScript& AManager);
void RegisterPlacementNatives(TXDMScript& AManager);
void RegisterPathNatives(TXDMScript& AManager);
void RegisterIdentityNatives(TXDMScript& AManager);

}  // namespace gonatives
}  // namespace kvr
