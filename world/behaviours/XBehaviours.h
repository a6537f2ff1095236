// What every behaviour of the game layer shares: its base class (a behaviour is also a script
// object, so the handle of a behaviour that freed itself resolves to nothing), the registration
// of behaviour classes by class name, the three ways behaviours are made from a class name (from
// an object class's properties, by the script API, from a map record's behaviours block), and the
// split of indexed property names ("PathsNodesX[1][4]").
//
// The property operations by name and type, the structured-text form (PropertiesFromParser reads
// "Name" first, PropertiesToParser writes "ClassName" and "Name" first, then every key of the
// class) and the binary form (item version 0, Name, behaviour version 0, then the class's part,
// beginning with the class version integer, a derived class writing its parent's part first) are
// the base behaviour's; each class overrides them for its own names and fields.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "render/scene/KVRBehaviours.h"
#include "script/runtime/XDScriptHandles.h"

namespace kvr {

class TKVRCollection;
class TKVRParserStruct;
class TReader;
class TStream;
class TWriter;

class TXBehaviour : public TKVRBehaviour, public TXScriptObject {
public:
  using TKVRBehaviour::TKVRBehaviour;
  // The C++ class name, which is also the name the class registers under.
  const char* ClassName() const override;
};

// Registers the classes in the given order for as long as it lives (a unit holds one as a static
// object: registered at start-up, unregistered at the end in the same order). A class already
// registered stays registered once.
class TXBehaviourClassesRegistration {
public:
  TXBehaviourClassesRegistration(std::initializer_list<const TKVRCollectionItemClass*> AClasses);
  ~TXBehaviourClassesRegistration();
  TXBehaviourClassesRegistration(const TXBehaviourClassesRegistration&) = delete;
  TXBehaviourClassesRegistration& operator=(const TXBehaviourClassesRegistration&) = delete;

private:
  std::vector<const TKVRCollectionItemClass*> FClasses;
};

// The registered class of that name (without regard to case) when it is a behaviour or object
// effect class; nil otherwise.
const TKVRCollectionItemClass* FindBehaviourClass(std::string_view AClassName);

// The game object's creator: the list's first item of the named class, else a new one (only of a
// class the list holds: behaviours in behaviour lists, object effects in effect lists); then Reset
// and, when the node has children, PropertiesFromParser(node). Nil for an unknown class.
TKVRBaseBehaviour* GetOrCreateBehaviourByClassName(TKVRCollection& AList, std::string_view AClassName,
                                                   TKVRParserStruct* ANode);

// The script API's creators: by class name (the first of the class, or a new one), or by class
// name and key (the one of the class whose Name equals the key without regard to case, else a new
// one named by the key when CanAddClass allows). A found or made behaviour is given to the
// preparer the script API installs (the ray-cast callback of the ray-cast behaviour), then loads
// the node when one is given, then is Reset. Nil for an unknown class, or when nothing may be
// added.
TKVRBaseBehaviour* ScriptGetOrCreateBehaviour(TKVRCollection& AList, std::string_view AClassName,
                                              TKVRParserStruct* ANode);
TKVRBaseBehaviour* ScriptGetOrCreateBehaviourByKey(TKVRCollection& AList, std::string_view AClassName,
                                                   const std::string& AKey, TKVRParserStruct* ANode);
using TXScriptBehaviourPreparer = std::function<void(TKVRBaseBehaviour*)>;
TXScriptBehaviourPreparer& ScriptBehaviourPreparerSlot();

// A map record's behaviours (or effects) block: the list's items through a component writer, and
// read back (the list is emptied first; each item is made and reads itself). Reading a class name
// that is not registered abandons the block: the name is given back (the items read before it
// stay) and the stream stands wherever the reader stopped. Damaged data raise EReadError.
void WriteBehavioursBlock(const TKVRCollection& AList, TStream& AStream);
bool ReadBehavioursBlock(TKVRCollection& AList, TStream& AStream, std::string& AUnknownClass);

// "Name[i][j]": the base name and up to two indexes; an index that is not given is -1.
struct TXIndexedName {
  std::string Name;
  int32_t First = -1;
  int32_t Second = -1;
};
TXIndexedName SplitIndexedName(const std::string& AText);

}  // namespace kvr
