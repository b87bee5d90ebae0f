"""What the standard library's objects are, as the drawer draws them: which
containers keep each element in a node of its own, which types are those
nodes, and how a type the library spells out at length is spelled as the
program wrote it."""
import re

# The containers whose elements each lie in a heap block of their own, a
# node, linked to others, with the names of the types of those nodes in
# libstdc++ and in libc++ (%s being the element's type, as the node holds it).
NODE_CONTAINER = re.compile(r"std::(__cxx11::|__1::)?(map|multimap|set|multiset|list|forward_list|"
                            r"unordered_map|unordered_multimap|unordered_set|unordered_multiset)<")
NODES = {
    "tree": ("std::_Rb_tree_node<%s>", "std::__1::__tree_node<%s, void *>"),
    "list": ("std::_List_node<%s>", "std::__1::__list_node<%s, void *>"),
    "forward": ("std::_Fwd_list_node<%s>", "std::__1::__forward_list_node<%s, void *>"),
    "hash": ("std::__detail::_Hash_node<%s, true>", "std::__detail::_Hash_node<%s, false>",
             "std::__1::__hash_node<%s, void *>"),
}
NODE = re.compile(r"(std::_Rb_tree_node|std::__1::__tree_node|std::_List_node|std::__1::__list_node|"
                  r"std::_Fwd_list_node|std::__1::__forward_list_node|"
                  r"std::__detail::_Hash_node|std::__1::__hash_node)<")
# Iterators, each a pointer within: to an element of an array or a vector,
# or to the library's part of a node (a map's iterator of libc++ wraps its
# tree's).
ELEMENT_ITERATOR = re.compile(r"(__gnu_cxx::__normal_iterator|std::__1::__wrap_iter)<")
NODE_ITERATOR = re.compile(r"std::(_Rb_tree_(const_)?iterator|_List_(const_)?iterator|"
                           r"__detail::_Node_(const_)?iterator|__1::__(tree|list|hash|map|hash_map)_(const_)?iterator)<")
VIEW = re.compile(r"std::(__1::)?(basic_string_view|span)<")
DEQUE = re.compile(r"std::(__1::)?deque<")
OPTIONAL = re.compile(r"std::(__1::)?optional<")
FUNCTION = re.compile(r"std::(__1::)?function<")
# libc++ wraps a map's pair in a struct of its own, the pair its member __cc.
WRAPPED = re.compile(r"std::__1::__(hash_)?value_type<")


def family(canonical):
    """Which kind of node the container keeps its elements in; None where
    it keeps them otherwise."""
    found = NODE_CONTAINER.match(canonical)
    if not found:
        return None
    kind = found.group(2)
    if kind in ("list", "forward_list"):
        return "list" if kind == "list" else "forward"
    return "hash" if kind.startswith("unordered") else "tree"


def keyed(canonical):
    """Whether each element is a key and its value."""
    found = NODE_CONTAINER.match(canonical)
    return bool(found) and found.group(2).endswith("map")


def held_callable(manager):
    """What a libstdc++ std::function holds, by the name of the function
    that manages it, std::_Function_handler<SIGNATURE, HELD>::_M_manager(…):
    the type HELD as the debugger spells it; None for another name."""
    start = "std::_Function_handler<"
    if not manager.startswith(start):
        return None
    # An operator's name in a scope (a lambda in operator<) is no bracket:
    # the brackets are counted with it replaced by as many other characters.
    spelled = manager
    manager = re.sub(r"operator\s*(<=>|<<=?|>>=?|->\*?|[<>]=?)", lambda m: "operator" + "@" * (len(m.group(0)) - 8),
                     manager)
    depth, arguments, at = 0, [], len(start)
    for i in range(len(start), len(manager)):
        c = manager[i]
        if c in "<([":
            depth += 1
        elif c in ">)]" and depth:
            depth -= 1
        elif c == ">" or c == "," and depth == 0:
            arguments.append(spelled[at:i].strip())
            at = i + 1
            if c == ">":
                break
    return arguments[1] if len(arguments) == 2 else None


def lambda_type(name):
    """Whether a type, as either debugger spells it, is a lambda's: GCC's
    main()::<lambda(int)>, Clang's main::$_0."""
    return re.search(r"<lambda\(|\{lambda\(|\$_\d+$|'lambda\d*'", name) is not None


def function_pointer_type(name):
    """Whether a type is a pointer to a function: int (*)(int), but not a
    class whose template arguments hold one."""
    depth = 0
    for i, c in enumerate(name):
        if c == "<":
            depth += 1
        elif c == ">":
            depth -= 1
        elif depth == 0 and name.startswith("(*)", i):
            return True
    return False


def plain_name(member):
    """A link of the library's as the learner reads it: _M_left, __left_ and
    the like as left."""
    name = re.sub(r"^(_M_|__)", "", member).rstrip("_")
    return {"nxt": "next"}.get(name, name)


# Spelled out in full by the debugger, the default arguments the program
# left out are dropped: a comparison, a hash, an equality and an allocator
# of the type before them.
STRING_NAMES = (r"std::(__cxx11::|__1::)?basic_string<char, std::(__1::)?char_traits<char>, "
                r"std::(__1::)?allocator<char>\s*>")


def spelled(name):
    if "std::" not in name:
        return name
    before = None
    while before != name:
        before = name
        name = re.sub(STRING_NAMES, "std::string", name)
        name = re.sub(r",\s*std::(__1::)?allocator<>", "", name)
        name = re.sub(r"std::(__cxx11::|__1::)?basic_string<char(, std::(__1::)?char_traits<char>\s*)?>",
                      "std::string", name)
        # The defaults: a trailing argument that is the library's own.
        name = re.sub(r",\s*std::(__1::)?(less|equal_to|hash)<[^<>]*>(?=\s*[,>])", "", name)
        name = re.sub(r",\s*std::(__1::)?allocator<([^<>]|<[^<>]*>|<([^<>]|<[^<>]*>)*>)*>\s*(?=>)", "", name)
        name = re.sub(r"std::(__cxx11::|__1::)", "std::", name)
    return re.sub(r"\s+>", ">", name)
