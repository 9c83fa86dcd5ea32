# Marks dezezaz/ as the package of the Cython module dezezaz.vorncall for Cython (which then names it
# dezezaz.vorncall and finds vorncall.pxd beside it). Python ignores the file: the folder holds no
# __init__.py, so it does not shadow the built package (see CMakeLists.txt).
