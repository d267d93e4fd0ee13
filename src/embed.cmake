# Writes the form description IN as a C++ string constant into OUT.
file(READ ${IN} text)
file(WRITE ${OUT} "extern const char kMainFormDescription[];\nconst char kMainFormDescription[] = R\"dfm(${text})dfm\";\n")
