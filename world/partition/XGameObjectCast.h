#pragma once
// Telling the game objects among scene objects that come by the thousand.

namespace kvr {

class TKVRBaseSceneObject;
class TXGameObject;
class TXGameObjectRole;
class TXSpaceChild;
class TXSpaceChildLink;

// The object as a game object, or nil (what dynamic_cast answers). The exact class is tested
// first, and the last class found not to be a game object is answered without the cast (which
// depends on the class alone): the children a map load files by the thousand (game objects, the
// terrain's proxies) come in runs of one class. Remembered per thread.
TXGameObject* GameObjectOf(TKVRBaseSceneObject* AObject);
// The player's object as a game object, or nil (what dynamic_cast answers): the game object's
// class first.
TXGameObject* GameObjectOfRole(TXGameObjectRole* AObject);
// The partition's entry behind an object's link, or nil (what dynamic_cast answers): the
// partition's own class first.
TXSpaceChild* SpaceEntryOf(TXSpaceChildLink* ALink);
const TXSpaceChild* SpaceEntryOf(const TXSpaceChildLink* ALink);

}  // namespace kvr
