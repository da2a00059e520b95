# Puts the project root on the import path, so that the tests import the calc package.
