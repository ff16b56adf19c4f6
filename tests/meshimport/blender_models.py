# Makes the models of the Blender test, headless:
#   blender -b --factory-startup --python-exit-code 1 --python blender_models.py -- OUT_DIR
# monkey.obj/.glb: Suzanne with two coloured materials; sphere.obj/.glb: a
# UV sphere; prism.obj/.glb: a six-sided prism, whose ends are n-gons;
# track.glb: a ground plane and three empties named after object files.
import os
import sys

import bpy

out = sys.argv[sys.argv.index("--") + 1]


def clear():
    bpy.ops.object.select_all(action="SELECT")
    bpy.ops.object.delete()


def material(name, rgb):
    m = bpy.data.materials.new(name)
    m.use_nodes = True
    m.node_tree.nodes["Principled BSDF"].inputs["Base Color"].default_value = (*rgb, 1.0)
    m.diffuse_color = (*rgb, 1.0)
    return m


def export(name):
    bpy.ops.wm.obj_export(filepath=os.path.join(out, name + ".obj"), export_selected_objects=True,
                          export_materials=True, export_uv=True, export_normals=False)
    bpy.ops.export_scene.gltf(filepath=os.path.join(out, name + ".glb"), export_format="GLB", use_selection=True)


clear()
bpy.ops.mesh.primitive_monkey_add()
monkey = bpy.context.active_object
monkey.data.materials.append(material("Skin", (0.8, 0.3, 0.1)))
monkey.data.materials.append(material("Eyes", (0.02, 0.02, 0.6)))
for polygon in monkey.data.polygons:
    polygon.material_index = 1 if polygon.center.y < -0.6 else 0
export("monkey")

clear()
bpy.ops.mesh.primitive_uv_sphere_add(segments=32, ring_count=16)
bpy.context.active_object.data.materials.append(material("Blue", (0.05, 0.1, 0.7)))
export("sphere")

clear()
bpy.ops.mesh.primitive_cylinder_add(vertices=6)
bpy.context.active_object.data.materials.append(material("colour_51", (1, 0, 0)))
export("prism")

clear()
bpy.ops.mesh.primitive_plane_add(size=4)
bpy.context.active_object.name = "ground"
bpy.context.active_object.data.materials.append(material("colour_100", (0, 1, 0)))
for name, location in (("TREE", (1.0, 0.5, 0.0)), ("tree.001", (-1.25, 1.0, 0.0)), ("House", (0.0, -1.5, 0.0))):
    bpy.ops.object.empty_add(location=location)
    bpy.context.active_object.name = name
bpy.ops.object.select_all(action="SELECT")
bpy.ops.export_scene.gltf(filepath=os.path.join(out, "track.glb"), export_format="GLB", use_selection=True)
