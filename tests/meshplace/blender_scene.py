# Blender's side of blender_scene_test.sh: what a user does with the scene of
# a track, in one Blender process. Run as
#   blender -b --factory-startup --python-exit-code 1 --python blender_scene.py -- DIR
# DIR holds scene.glb (the bundled track's, from meshconv --scene) and big.glb
# (a generated track with large coordinates); the exports go beside them.
import sys

import bpy

work = sys.argv[sys.argv.index("--") + 1]


def load(name):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    # Debian 12's Blender with Debian's numpy fails with the default shading.
    bpy.ops.import_scene.gltf(filepath=f"{work}/{name}", import_shading="FLAT")


def export(name, **options):
    kind = "GLB" if name.endswith(".glb") else options.pop("kind")
    bpy.ops.export_scene.gltf(filepath=f"{work}/{name}", export_format=kind, **options)


def placed(data_offset):
    found = [o for o in bpy.data.objects if o.get("data_offset") == data_offset]
    assert len(found) == 1, (data_offset, found)
    return found[0]


def parent_keeping_place(child, parent):
    world = child.matrix_world.copy()
    child.parent = parent
    child.matrix_world = world


# The bundled track: untouched, then edited as a user edits it.
load("scene.glb")
export("same.glb", export_extras=True)
export("noextras.glb")
placed(160).location.x += 0.5  # Blender's x is the track's x: x + 50000
placed(220)["orientation"] = [45, 0, 0]
parent_keeping_place(placed(252), placed(220))  # re-parented, not moved
tree = placed(308)
parent_keeping_place(tree, placed(220))
tree.location.y -= 0.1  # Blender's -y is the track's z (+Y up): z + 10000
bpy.context.view_layer.update()
export("moved.glb", export_extras=True)
export("moved.gltf", kind="GLTF_EMBEDDED", export_extras=True)
export("separate.gltf", kind="GLTF_SEPARATE", export_extras=True)

# The generated track: twenty placements re-parented to others, not moved;
# all the others untouched.
load("big.glb")
nodes = sorted((o for o in bpy.data.objects if "data_offset" in o), key=lambda o: o["data_offset"])
for child, parent in zip(nodes[0:40:2], nodes[1:40:2]):
    parent_keeping_place(child, parent)
bpy.context.view_layer.update()
export("big_reparented.glb", export_extras=True)
